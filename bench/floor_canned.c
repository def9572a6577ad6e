/* The floor for small answers: accept a connection, read once, write a canned
 * response with a 1 KiB body, close. Nothing is parsed, nothing is opened.
 *
 * usage: floor_canned BACKLOG [PORT]
 * Prints "port=N" on stdout once it listens on 127.0.0.1; exits after an hour
 * at the latest.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "floor_listen.h"

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: floor_canned BACKLOG [PORT]\n");
    return 2;
  }
  int backlog = atoi(argv[1]);
  int port = argc > 2 ? atoi(argv[2]) : 0;
  signal(SIGPIPE, SIG_IGN);
  alarm(3600);

  static char response[2048];
  int head = snprintf(response, sizeof response,
                      "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1024\r\n\r\n");
  memset(response + head, 'x', 1024);
  size_t response_len = (size_t)head + 1024;

  uint16_t bound;
  int ls = floor_listen(port, backlog, 0, &bound);

  char request[4096];
  for (;;) {
    int fd = accept4(ls, NULL, NULL, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (read(fd, request, sizeof request) > 0) {
      size_t done = 0;
      while (done < response_len) {
        ssize_t w = write(fd, response + done, response_len - done);
        if (w <= 0) break;
        done += (size_t)w;
      }
    }
    close(fd);
  }
}
