/* The floors' one listening socket: 127.0.0.1 at port (0: the system picks),
 * with the given backlog and socket flags (SOCK_NONBLOCK or 0). Prints
 * "port=N" on stdout once it listens, which is how the benchmark learns the
 * port. Returns the socket and sets *bound to the port; exits on failure. */
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

static int floor_listen(int port, int backlog, int flags, uint16_t *bound) {
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (ls < 0 || bind(ls, (struct sockaddr *)&a, sizeof a) < 0 || listen(ls, backlog) < 0) {
    perror("listen");
    exit(1);
  }
  socklen_t alen = sizeof a;
  getsockname(ls, (struct sockaddr *)&a, &alen);
  *bound = ntohs(a.sin_port);
  printf("port=%d\n", *bound);
  fflush(stdout);
  return ls;
}
