/* The owner check alone: what asking the kernel which user owns a loopback
 * connection costs, the way the launcher asks (one socket-diagnostics
 * request on a kept netlink socket, its reply read at once), and the same
 * requests sent several to a send, their replies read with one recvmmsg, as
 * a listener that checks every connection of a wake-up at once would.
 *
 *   owner_check [CHECKS] [BATCH...]   (default 200000 checks; batches 1 2 4 8 16)
 *
 * Prints one line per batch size: the time per check, and the user- and
 * system-side CPU per check, which stay put on a busy machine better than
 * the time does.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define MAX_BATCH 64
#define REPLY_ROOM 512

struct request {
  struct nlmsghdr header;
  struct inet_diag_req_v2 body;
};

static double seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static double cpu_seconds(int system) {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  struct timeval t = system ? u.ru_stime : u.ru_utime;
  return (double)t.tv_sec + (double)t.tv_usec / 1e6;
}

static void fail(const char *what) {
  perror(what);
  exit(1);
}

int main(int argc, char **argv) {
  long checks = argc > 1 ? atol(argv[1]) : 200000;
  int batches[16] = {1, 2, 4, 8, 16};
  int batch_count = 5;
  if (argc > 2) {
    batch_count = 0;
    for (int i = 2; i < argc && batch_count < 16; i++) {
      int b = atoi(argv[i]);
      if (b >= 1 && b <= MAX_BATCH) batches[batch_count++] = b;
    }
  }

  /* MAX_BATCH connections to a listener of our own, each one a socket the
   * kernel is asked about. */
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in at = {.sin_family = AF_INET, .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
  socklen_t length = sizeof at;
  if (listener < 0 || bind(listener, (struct sockaddr *)&at, sizeof at) != 0 || listen(listener, MAX_BATCH) != 0 ||
      getsockname(listener, (struct sockaddr *)&at, &length) != 0)
    fail("listener");
  static struct request requests[MAX_BATCH];
  for (int i = 0; i < MAX_BATCH; i++) {
    int client = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in own;
    length = sizeof own;
    if (client < 0 || connect(client, (struct sockaddr *)&at, sizeof at) != 0 ||
        getsockname(client, (struct sockaddr *)&own, &length) != 0 || accept(listener, NULL, NULL) < 0)
      fail("connection");
    struct request *r = &requests[i];
    r->header.nlmsg_len = sizeof *r;
    r->header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    r->header.nlmsg_flags = NLM_F_REQUEST;
    r->body.sdiag_family = AF_INET;
    r->body.sdiag_protocol = IPPROTO_TCP;
    r->body.idiag_states = ~0u;
    /* The client's socket: the connection's peer as its source. */
    r->body.id.idiag_sport = own.sin_port;
    r->body.id.idiag_dport = at.sin_port;
    memcpy(r->body.id.idiag_src, &own.sin_addr, 4);
    memcpy(r->body.id.idiag_dst, &at.sin_addr, 4);
    r->body.id.idiag_cookie[0] = r->body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  }

  int channel = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  struct sockaddr_nl kernel = {.nl_family = AF_NETLINK};
  if (channel < 0 || connect(channel, (struct sockaddr *)&kernel, sizeof kernel) != 0) fail("netlink");
  static char replies[MAX_BATCH][REPLY_ROOM];
  struct iovec pieces[MAX_BATCH];
  struct mmsghdr received[MAX_BATCH];
  memset(received, 0, sizeof received);
  for (int i = 0; i < MAX_BATCH; i++) {
    pieces[i] = (struct iovec){replies[i], REPLY_ROOM};
    received[i].msg_hdr.msg_iov = &pieces[i];
    received[i].msg_hdr.msg_iovlen = 1;
  }

  uint32_t sequence = 0;
  for (int b = 0; b < batch_count; b++) {
    const int batch = batches[b];
    const long rounds = checks / batch > 0 ? checks / batch : 1;
    long answered = 0;
    const double wall0 = seconds(), user0 = cpu_seconds(0), sys0 = cpu_seconds(1);
    for (long i = 0; i < rounds; i++) {
      for (int j = 0; j < batch; j++) requests[j].header.nlmsg_seq = ++sequence;
      if (send(channel, requests, sizeof requests[0] * (size_t)batch, 0) < 0) fail("send");
      /* The kernel answers within the send, so the replies are waiting. */
      int n = batch == 1 ? (recv(channel, replies[0], REPLY_ROOM, MSG_DONTWAIT) > 0)
                         : recvmmsg(channel, received, (unsigned)batch, MSG_DONTWAIT, NULL);
      for (int j = 0; j < n; j++) {
        const struct nlmsghdr *h = (const struct nlmsghdr *)replies[j];
        if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY) answered++;
      }
    }
    const double wall = seconds() - wall0, user = cpu_seconds(0) - user0, sys = cpu_seconds(1) - sys0;
    const double done = (double)rounds * batch;
    printf("batch=%d checks=%.0f answered=%ld us_per_check=%.3f user_us=%.3f sys_us=%.3f\n", batch, done, answered,
           wall / done * 1e6, user / done * 1e6, sys / done * 1e6);
  }
  return 0;
}
