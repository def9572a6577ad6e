/* The floor of velmar's own way of answering: the least a server can cost
 * that makes velmar's system calls for a request and nothing else. It accepts
 * one connection per wakeup of level-triggered epoll, optionally asks
 * sock_diag who owns the client's socket (the check that the client runs as
 * the server's user), reads the request at once, serves the file from a
 * descriptor kept open since an earlier request (one stat of the path shows
 * it unchanged), sends the header section and the file, drains and closes.
 * A file of up to SEND_FROM_FILE_ABOVE bytes (velmar's
 * CRequestSocket::kSendFromFileAbove) goes in one call with the header
 * section; a larger one as velmar sends it: the header section alone,
 * flagged MSG_MORE, then the file by sendfile from the kept descriptor at an
 * explicit offset; a body of BULK_BODY or more on Reno, as velmar sends it.
 * Only what does not fit waits for a write-ready wakeup. Nothing is parsed
 * beyond the path; a name ending in .html is text/html (so that a browser
 * shows the page-load run's pages), anything else application/octet-stream.
 *
 * usage: floor_direct ROOT OWNER_CHECK(0|1) [BACKLOG] [PORT] [BROWSER]
 * Prints "port=N" once it listens on 127.0.0.1, then, given a BROWSER, starts
 * it with "http://localhost:N/" as a launcher would (the start-up floor);
 * exits after an hour at the latest.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "floor_listen.h"

#define PIECE (64 * 1024)
#define KEPT 16
#define SEND_FROM_FILE_ABOVE (8 * 1024)
#define BULK_BODY (1024 * 1024) /* velmar's kBulkBody */

typedef struct {
  int fd;
  int file;  /* -1: none */
  off_t at;  /* where the next piece of the file starts */
  off_t left;
  int from_file; /* 1: the file goes by sendfile once buf is out */
  char buf[PIECE];
  size_t off, len;
} Conn;

typedef struct {
  char path[512];
  int fd;
  struct stat st;
} Kept;

static Kept g_kept[KEPT];
static int g_kept_count;
static int g_root;
static int g_diag = -1;
static uint16_t g_port;
static uid_t g_uid;

/* One exact sock_diag query for the client's socket; 1 when its owner is us. */
static int owner_is_me(const struct sockaddr_in *peer) {
  struct {
    struct nlmsghdr nlh;
    struct inet_diag_req_v2 req;
  } msg;
  memset(&msg, 0, sizeof msg);
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = AF_INET;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  msg.req.id.idiag_sport = peer->sin_port;
  msg.req.id.idiag_dport = htons(g_port);
  msg.req.id.idiag_src[0] = peer->sin_addr.s_addr;
  msg.req.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (send(g_diag, &msg, sizeof msg, MSG_NOSIGNAL) < 0) return 0;
  char answer[8192];
  ssize_t n = recv(g_diag, answer, sizeof answer, MSG_DONTWAIT);
  struct nlmsghdr *h = (struct nlmsghdr *)answer;
  if (n < (ssize_t)sizeof *h || !NLMSG_OK(h, (size_t)n) || h->nlmsg_type != SOCK_DIAG_BY_FAMILY) return 0;
  struct inet_diag_msg *d = NLMSG_DATA(h);
  return d->idiag_uid == g_uid;
}

/* A descriptor for path that reads what path names now: the kept one when a
 * stat shows it unchanged, else a fresh open that is kept. -1 when missing. */
static int file_for(const char *path, struct stat *st) {
  if (stat(path, st) < 0 || !S_ISREG(st->st_mode)) return -1;
  for (int k = 0; k < g_kept_count; k++) {
    Kept *kept = &g_kept[k];
    if (strcmp(kept->path, path) != 0) continue;
    if (kept->st.st_ino == st->st_ino && kept->st.st_size == st->st_size &&
        kept->st.st_mtim.tv_nsec == st->st_mtim.tv_nsec && kept->st.st_ctim.tv_nsec == st->st_ctim.tv_nsec)
      return kept->fd;
    close(kept->fd);
    kept->fd = openat(g_root, path, O_RDONLY | O_CLOEXEC);
    if (kept->fd >= 0) fstat(kept->fd, &kept->st);
    return kept->fd;
  }
  int fd = openat(g_root, path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0 && g_kept_count < KEPT && strlen(path) < sizeof g_kept[0].path) {
    Kept *kept = &g_kept[g_kept_count++];
    strcpy(kept->path, path);
    kept->fd = fd;
    fstat(fd, &kept->st);
  }
  return fd;
}

/* The browser ended: so does the launcher. */
static void on_child(int sig) {
  (void)sig;
  _exit(0);
}

static void end_conn(Conn *c) {
  char scratch[1024];
  while (recv(c->fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
  }
  close(c->fd);
  free(c);
}

/* Sends what is pending, then the file: by sendfile, or refilling from it;
 * 0 once the connection ended, 1 when it waits for a write-ready wakeup. */
static int pump(int ep, Conn *c, int registered) {
  for (;;) {
    if (c->off < c->len) {
      ssize_t sent = send(c->fd, c->buf + c->off, c->len - c->off, MSG_NOSIGNAL | (c->from_file ? MSG_MORE : 0));
      if (sent < 0 && errno != EAGAIN) {
        end_conn(c);
        return 0;
      }
      if (sent > 0) c->off += (size_t)sent;
    }
    if (c->off == c->len && c->from_file && c->left > 0) {
      ssize_t sent = sendfile(c->fd, c->file, &c->at, (size_t)c->left);
      if (sent == 0 || (sent < 0 && errno != EAGAIN)) {
        end_conn(c);
        return 0;
      }
      if (sent > 0) c->left -= sent;
    }
    if (c->off < c->len || (c->from_file && c->left > 0)) {
      struct epoll_event ev = {.events = EPOLLOUT, .data.ptr = c};
      epoll_ctl(ep, registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c->fd, &ev);
      return 1;
    }
    if (c->from_file) {
      end_conn(c);
      return 0;
    }
    ssize_t got = c->left > 0 ? pread(c->file, c->buf, c->left < PIECE ? (size_t)c->left : PIECE, c->at) : 0;
    if (got <= 0) {
      end_conn(c);
      return 0;
    }
    c->at += got;
    c->left -= got;
    c->off = 0;
    c->len = (size_t)got;
  }
}

/* Reads the request once and answers it; 1 when it waits for more input. */
static int serve(int ep, Conn *c, int registered) {
  char req[1024];
  ssize_t r = recv(c->fd, req, sizeof req - 1, MSG_DONTWAIT);
  if (r < 0 && errno == EAGAIN) {
    if (!registered) {
      struct epoll_event ev = {.events = EPOLLIN, .data.ptr = c};
      epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev);
    }
    return 1;
  }
  if (r <= 0) {
    end_conn(c);
    return 0;
  }
  req[r] = '\0';
  char *path = strchr(req, ' ');
  char *end = path ? strchr(path + 1, ' ') : NULL;
  struct stat st;
  c->file = -1;
  c->from_file = 0;
  const char *type = "application/octet-stream";
  if (end) {
    *end = '\0';
    path += 1;
    while (*path == '/') path++;
    c->file = file_for(*path ? path : ".", &st);
    if (end - path >= 5 && memcmp(end - 5, ".html", 5) == 0) type = "text/html";
  }
  if (c->file < 0) {
    c->len = (size_t)snprintf(c->buf, PIECE, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    c->left = 0;
  } else {
    c->len = (size_t)snprintf(c->buf, PIECE,
                              "HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %lld\r\n\r\n", type,
                              (long long)st.st_size);
    if (st.st_size >= BULK_BODY) {
      static const char reno[] = "reno";
      setsockopt(c->fd, IPPROTO_TCP, TCP_CONGESTION, reno, sizeof reno - 1);
    }
    if (st.st_size > SEND_FROM_FILE_ABOVE) {
      c->from_file = 1;
      c->at = 0;
      c->left = st.st_size;
      c->off = 0;
      return pump(ep, c, registered);
    }
    size_t room = PIECE - c->len;
    ssize_t got = pread(c->file, c->buf + c->len, st.st_size < (off_t)room ? (size_t)st.st_size : room, 0);
    if (got < 0) got = 0;
    c->len += (size_t)got;
    c->at = got;
    c->left = st.st_size - got;
  }
  c->off = 0;
  return pump(ep, c, registered);
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: floor_direct ROOT OWNER_CHECK(0|1) [BACKLOG] [PORT] [BROWSER]\n");
    return 2;
  }
  g_root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int owner_check = atoi(argv[2]);
  int backlog = argc > 3 ? atoi(argv[3]) : 5;
  int port = argc > 4 ? atoi(argv[4]) : 0;
  if (g_root < 0 || fchdir(g_root) < 0) {
    perror("root");
    return 1;
  }
  g_uid = getuid();
  if (owner_check) g_diag = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (owner_check && g_diag < 0) {
    perror("sock_diag");
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  alarm(3600);

  int ls = floor_listen(port, backlog, SOCK_NONBLOCK, &g_port);
  if (argc > 5) {
    char url[64];
    snprintf(url, sizeof url, "http://localhost:%d/", g_port);
    char *browser[] = {argv[5], url, NULL};
    extern char **environ;
    pid_t pid;
    signal(SIGCHLD, on_child);
    if (posix_spawn(&pid, argv[5], NULL, NULL, browser, environ) != 0) {
      perror("browser");
      return 1;
    }
  }

  int ep = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event lev = {.events = EPOLLIN, .data.ptr = NULL};
  epoll_ctl(ep, EPOLL_CTL_ADD, ls, &lev);
  struct epoll_event events[64];
  for (;;) {
    int n = epoll_wait(ep, events, 64, -1);
    for (int i = 0; i < n; i++) {
      Conn *c = events[i].data.ptr;
      if (c) {
        if (events[i].events & EPOLLOUT)
          pump(ep, c, 1);
        else
          serve(ep, c, 1);
        continue;
      }
      struct sockaddr_in peer;
      socklen_t plen = sizeof peer;
      int fd = accept4(ls, (struct sockaddr *)&peer, &plen, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (owner_check && !owner_is_me(&peer)) {
        close(fd);
        continue;
      }
      Conn *nc = malloc(sizeof *nc);
      nc->fd = fd;
      serve(ep, nc, 0);
    }
  }
}
