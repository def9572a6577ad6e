/* The floor for streaming: the least a server can cost that sends a file in
 * 64 KiB steps, as velmar does, one read and one send per write-ready wakeup,
 * over level-triggered epoll. The first piece is the header section and the
 * start of the file, 64 KiB together; a partial send leaves the rest for the
 * next wakeup.
 *
 * usage: floor_stream ROOT [BACKLOG] [PORT]
 * Serves ROOT/<path> for "GET /<path> ..."; prints "port=N" once it listens on
 * 127.0.0.1; exits after an hour at the latest.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "floor_listen.h"

#define PIECE (64 * 1024)

typedef struct {
  int fd;
  int file; /* -1: no file (left) */
  int sending;
  char buf[PIECE];
  size_t off, len;
} Conn;

static int g_root;

static void end_conn(Conn *c) {
  shutdown(c->fd, SHUT_RDWR);
  close(c->fd);
  if (c->file >= 0) close(c->file);
  free(c);
}

/* Reads the request once and lays out the first piece; 0 when the connection
 * has been ended instead. */
static int start_response(int ep, Conn *c) {
  char req[2048];
  ssize_t r = read(c->fd, req, sizeof req - 1);
  if (r <= 0) {
    if (r < 0 && errno == EAGAIN) return 1;
    end_conn(c);
    return 0;
  }
  req[r] = '\0';
  char *path = strchr(req, ' ');
  char *end = path ? strchr(path + 1, ' ') : NULL;
  struct stat st;
  if (end) {
    *end = '\0';
    path += 1;
    while (*path == '/') path++;
    c->file = openat(g_root, *path ? path : ".", O_RDONLY | O_CLOEXEC);
  }
  if (c->file >= 0 && (fstat(c->file, &st) < 0 || !S_ISREG(st.st_mode))) {
    close(c->file);
    c->file = -1;
  }
  if (c->file < 0) {
    c->len = (size_t)snprintf(c->buf, PIECE, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  } else {
    c->len = (size_t)snprintf(c->buf, PIECE,
                              "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %lld\r\n\r\n",
                              (long long)st.st_size);
    ssize_t got = read(c->file, c->buf + c->len, PIECE - c->len);
    if (got > 0) c->len += (size_t)got;
    if (got <= 0) {
      close(c->file);
      c->file = -1;
    }
  }
  c->off = 0;
  c->sending = 1;
  struct epoll_event ev = {.events = EPOLLOUT, .data.ptr = c};
  epoll_ctl(ep, EPOLL_CTL_MOD, c->fd, &ev);
  return 1;
}

/* One write-ready wakeup: refill one piece when the last one is out, send. */
static void pump(Conn *c) {
  if (c->off == c->len) {
    ssize_t got = c->file >= 0 ? read(c->file, c->buf, PIECE) : 0;
    if (got <= 0) {
      end_conn(c);
      return;
    }
    c->off = 0;
    c->len = (size_t)got;
  }
  ssize_t sent = send(c->fd, c->buf + c->off, c->len - c->off, MSG_NOSIGNAL);
  if (sent < 0) {
    if (errno != EAGAIN) end_conn(c);
    return;
  }
  c->off += (size_t)sent;
  if (c->off == c->len && c->file < 0) end_conn(c);
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: floor_stream ROOT [BACKLOG] [PORT]\n");
    return 2;
  }
  g_root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int backlog = argc > 2 ? atoi(argv[2]) : 5;
  int port = argc > 3 ? atoi(argv[3]) : 0;
  if (g_root < 0) {
    perror("root");
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  alarm(3600);

  uint16_t bound;
  int ls = floor_listen(port, backlog, SOCK_NONBLOCK, &bound);

  int ep = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event lev = {.events = EPOLLIN, .data.ptr = NULL};
  epoll_ctl(ep, EPOLL_CTL_ADD, ls, &lev);
  struct epoll_event events[64];
  for (;;) {
    int n = epoll_wait(ep, events, 64, -1);
    for (int i = 0; i < n; i++) {
      Conn *c = events[i].data.ptr;
      if (!c) {
        int fd;
        while ((fd = accept4(ls, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
          Conn *nc = calloc(1, sizeof *nc);
          nc->fd = fd;
          nc->file = -1;
          struct epoll_event ev = {.events = EPOLLIN, .data.ptr = nc};
          epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
        }
      } else if (!c->sending) {
        start_response(ep, c);
      } else {
        pump(c);
      }
    }
  }
}
