/* Load client for the benchmark.
 *
 * Every request opens a new connection, sends one GET and reads until the
 * server closes; a request counts as answered only when the status is the
 * expected one and the body is complete (as long as Content-Length says, when
 * the server sends it). Keep-alive servers are asked to close with
 * "Connection: close"; servers that close on their own are read to the end
 * either way, so no read error is ever mistaken for an answer or the other way
 * round.
 *
 * Load mode:    client -p PORT [-P PATH] [-c CONC] [-n COUNT] [-d SECONDS]
 *                      [-t THREADS] [--timeout-ms MS]
 *                      [--slow [--read-size N] [--read-delay-us US]]
 * Start-up mode: client --startup-port PORT | --startup-url-file FIFO
 *                      [-P PATH] [--server-cpu CPU] [--stop-pidfile FILE] -- CMD...
 *
 * Results go to stdout as one line of key=value pairs.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define HEAD_MAX 8192

typedef struct {
  int port;
  const char *path;
  int conc;
  long count;       /* 0: bounded by the duration only */
  double duration;  /* seconds; always a bound */
  int threads;
  int timeout_ms;
  int slow;
  int read_size;
  int read_delay_us;
  int expect_status;
} Options;

typedef struct {
  long ok;
  long err_connect, err_reset, err_status, err_short, err_timeout;
  long reset_after_complete;
  uint64_t body_bytes;
  uint64_t *lat_ns;
  size_t lat_len, lat_cap;
} Tally;

typedef struct {
  int fd;
  int connected;
  uint64_t start_ns;
  char head[HEAD_MAX];
  size_t head_len;
  int head_done;
  int status;
  long long content_length; /* -1: not sent */
  uint64_t body;
} Conn;

static Options g_opt;
static char g_request[1024];
static size_t g_request_len;
static atomic_long g_started;
static uint64_t g_deadline_ns;

static uint64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

static void die(const char *what) {
  perror(what);
  exit(2);
}

static void record_latency(Tally *t, uint64_t ns) {
  if (t->lat_len == t->lat_cap) {
    t->lat_cap = t->lat_cap ? t->lat_cap * 2 : 4096;
    t->lat_ns = realloc(t->lat_ns, t->lat_cap * sizeof *t->lat_ns);
    if (!t->lat_ns) die("realloc");
  }
  t->lat_ns[t->lat_len++] = ns;
}

static struct sockaddr_in server_addr(int port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

/* Takes what the header section says once it is complete; returns the number
 * of body bytes that came with it. */
static size_t parse_head(Conn *c) {
  char *end = memmem(c->head, c->head_len, "\r\n\r\n", 4);
  size_t sep = 4;
  if (!end) {
    end = memmem(c->head, c->head_len, "\n\n", 2);
    sep = 2;
  }
  if (!end) return 0;
  c->head_done = 1;
  *end = '\0';
  c->status = 0;
  if (strncmp(c->head, "HTTP/", 5) == 0) {
    const char *sp = strchr(c->head, ' ');
    if (sp) c->status = atoi(sp + 1);
  }
  c->content_length = -1;
  for (char *line = strchr(c->head, '\n'); line; line = strchr(line + 1, '\n')) {
    if (strncasecmp(line + 1, "Content-Length:", 15) == 0) {
      c->content_length = atoll(line + 16);
      break;
    }
  }
  size_t head_bytes = (size_t)(end - c->head) + sep;
  return c->head_len - head_bytes;
}

/* Feeds received bytes to the connection's parser. */
static void take_bytes(Conn *c, const char *data, size_t n) {
  if (c->head_done) {
    c->body += n;
    return;
  }
  size_t room = HEAD_MAX - 1 - c->head_len;
  size_t take = n < room ? n : room;
  memcpy(c->head + c->head_len, data, take);
  c->head_len += take;
  c->head[c->head_len] = '\0';
  size_t body = parse_head(c);
  if (c->head_done) c->body = body + (n - take);
}

static int response_complete(const Conn *c) {
  if (!c->head_done) return 0;
  if (c->content_length < 0) return 1;
  return c->body >= (uint64_t)c->content_length;
}

enum Outcome { DONE_EOF, DONE_RESET, DONE_TIMEOUT, DONE_CONNECT };

static void finish(Tally *t, Conn *c, enum Outcome how) {
  uint64_t end = now_ns();
  if (how == DONE_CONNECT) {
    t->err_connect++;
  } else if (how == DONE_TIMEOUT) {
    t->err_timeout++;
  } else if (!c->head_done || (c->content_length >= 0 && c->body < (uint64_t)c->content_length)) {
    if (how == DONE_RESET) t->err_reset++;
    else t->err_short++;
  } else if (c->status != g_opt.expect_status) {
    t->err_status++;
  } else {
    if (how == DONE_RESET) t->reset_after_complete++;
    t->ok++;
    t->body_bytes += c->body;
    record_latency(t, end - c->start_ns);
  }
  close(c->fd);
  c->fd = -1;
}

static int may_start(void) {
  if (now_ns() >= g_deadline_ns) return 0;
  if (g_opt.count > 0 && atomic_fetch_add(&g_started, 1) >= g_opt.count) return 0;
  return 1;
}

static void start_conn(int ep, Conn *c, Tally *t) {
  memset(c, 0, sizeof *c);
  c->content_length = -1;
  c->start_ns = now_ns();
  c->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (c->fd < 0) die("socket");
  if (g_opt.slow) {
    int rcv = 4096;
    setsockopt(c->fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
  }
  struct sockaddr_in a = server_addr(g_opt.port);
  if (connect(c->fd, (struct sockaddr *)&a, sizeof a) < 0 && errno != EINPROGRESS) {
    finish(t, c, DONE_CONNECT);
    return;
  }
  struct epoll_event ev = {.events = EPOLLOUT, .data.ptr = c};
  if (epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev) < 0) die("epoll_ctl");
}

static void on_writable(int ep, Conn *c, Tally *t) {
  int err = 0;
  socklen_t len = sizeof err;
  getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &err, &len);
  if (err) {
    finish(t, c, DONE_CONNECT);
    return;
  }
  c->connected = 1;
  ssize_t w = send(c->fd, g_request, g_request_len, MSG_NOSIGNAL);
  if (w != (ssize_t)g_request_len) {
    finish(t, c, DONE_RESET);
    return;
  }
  struct epoll_event ev = {.events = EPOLLIN | EPOLLRDHUP, .data.ptr = c};
  if (epoll_ctl(ep, EPOLL_CTL_MOD, c->fd, &ev) < 0) die("epoll_ctl");
}

/* Returns 1 when the connection has ended. */
static int on_readable(Conn *c, Tally *t, char *buf, size_t bufsize) {
  size_t step = g_opt.slow ? (size_t)g_opt.read_size : bufsize;
  for (;;) {
    ssize_t r = recv(c->fd, buf, step, 0);
    if (r > 0) {
      take_bytes(c, buf, (size_t)r);
      if (g_opt.slow) {
        if (g_opt.read_delay_us > 0) usleep((useconds_t)g_opt.read_delay_us);
        return 0; /* one small read per wakeup */
      }
      continue;
    }
    if (r == 0) {
      finish(t, c, DONE_EOF);
      return 1;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    if (errno == EINTR) continue;
    finish(t, c, DONE_RESET);
    return 1;
  }
}

typedef struct {
  int conns;
  Tally tally;
  uint64_t last_end_ns;
} Worker;

/* A thread with one connection waits in blocking calls, which costs the client
 * less per request than an epoll round trip for each step; at one connection
 * the client's cost is part of every request's latency. */
static void run_blocking(Worker *w) {
  Tally *t = &w->tally;
  size_t bufsize = 256 * 1024;
  char *buf = malloc(bufsize);
  if (!buf) die("malloc");
  struct timeval tv = {.tv_sec = g_opt.timeout_ms / 1000, .tv_usec = (g_opt.timeout_ms % 1000) * 1000};
  size_t step = g_opt.slow ? (size_t)g_opt.read_size : bufsize;
  while (may_start()) {
    Conn c;
    memset(&c, 0, sizeof c);
    c.content_length = -1;
    c.start_ns = now_ns();
    c.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.fd < 0) die("socket");
    if (g_opt.slow) {
      int rcv = 4096;
      setsockopt(c.fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
    }
    /* Bounds connect and every send and receive alike. */
    setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    struct sockaddr_in a = server_addr(g_opt.port);
    if (connect(c.fd, (struct sockaddr *)&a, sizeof a) < 0) {
      finish(t, &c, errno == EINPROGRESS || errno == EAGAIN ? DONE_TIMEOUT : DONE_CONNECT);
      continue;
    }
    if (send(c.fd, g_request, g_request_len, MSG_NOSIGNAL) != (ssize_t)g_request_len) {
      finish(t, &c, DONE_RESET);
      continue;
    }
    uint64_t deadline = c.start_ns + (uint64_t)g_opt.timeout_ms * 1000000u;
    for (;;) {
      ssize_t r = recv(c.fd, buf, step, 0);
      if (r > 0) {
        take_bytes(&c, buf, (size_t)r);
        if (g_opt.slow && g_opt.read_delay_us > 0) usleep((useconds_t)g_opt.read_delay_us);
        if (now_ns() > deadline) {
          finish(t, &c, DONE_TIMEOUT);
          break;
        }
        continue;
      }
      if (r == 0) finish(t, &c, DONE_EOF);
      else if (errno == EINTR) continue;
      else finish(t, &c, errno == EAGAIN || errno == EWOULDBLOCK ? DONE_TIMEOUT : DONE_RESET);
      break;
    }
  }
  w->last_end_ns = now_ns();
  free(buf);
}

static void *run_worker(void *arg) {
  Worker *w = arg;
  if (w->conns == 1) {
    run_blocking(w);
    return NULL;
  }
  Tally *t = &w->tally;
  int ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) die("epoll_create1");
  Conn *conns = calloc((size_t)w->conns, sizeof *conns);
  size_t bufsize = 256 * 1024;
  char *buf = malloc(bufsize);
  if (!conns || !buf) die("malloc");
  int active = 0;
  for (int i = 0; i < w->conns; i++) {
    conns[i].fd = -1;
    if (may_start()) {
      start_conn(ep, &conns[i], t);
      if (conns[i].fd >= 0) active++;
      else i--; /* a refused connect frees the slot at once */
    }
  }
  uint64_t timeout_ns = (uint64_t)g_opt.timeout_ms * 1000000u;
  struct epoll_event events[64];
  while (active > 0) {
    int n = epoll_wait(ep, events, 64, 50);
    if (n < 0 && errno != EINTR) die("epoll_wait");
    for (int i = 0; i < n; i++) {
      Conn *c = events[i].data.ptr;
      if (c->fd < 0) continue;
      int ended = 0;
      if (!c->connected) {
        on_writable(ep, c, t);
        ended = c->fd < 0;
      } else {
        ended = on_readable(c, t, buf, bufsize);
      }
      if (ended) {
        active--;
        while (may_start()) {
          start_conn(ep, c, t);
          if (c->fd >= 0) {
            active++;
            break;
          }
        }
      }
    }
    uint64_t now = now_ns();
    for (int i = 0; i < w->conns; i++) {
      Conn *c = &conns[i];
      if (c->fd >= 0 && now - c->start_ns > timeout_ns) {
        finish(t, c, DONE_TIMEOUT);
        active--;
        while (may_start()) {
          start_conn(ep, c, t);
          if (c->fd >= 0) {
            active++;
            break;
          }
        }
      }
    }
  }
  w->last_end_ns = now_ns();
  close(ep);
  free(conns);
  free(buf);
  return NULL;
}

static int cmp_u64(const void *a, const void *b) {
  uint64_t x = *(const uint64_t *)a, y = *(const uint64_t *)b;
  return x < y ? -1 : x > y;
}

static double percentile_us(const uint64_t *v, size_t n, double p) {
  if (n == 0) return 0;
  size_t idx = (size_t)(p * (double)(n - 1) + 0.5);
  return (double)v[idx] / 1000.0;
}

static int run_load(void) {
  int nthreads = g_opt.threads < 1 ? 1 : g_opt.threads;
  if (nthreads > g_opt.conc) nthreads = g_opt.conc;
  Worker *workers = calloc((size_t)nthreads, sizeof *workers);
  pthread_t *tids = calloc((size_t)nthreads, sizeof *tids);
  if (!workers || !tids) die("calloc");
  for (int i = 0; i < nthreads; i++) workers[i].conns = g_opt.conc / nthreads + (i < g_opt.conc % nthreads);
  uint64_t begin = now_ns();
  g_deadline_ns = begin + (uint64_t)(g_opt.duration * 1e9);
  for (int i = 0; i < nthreads; i++)
    if (pthread_create(&tids[i], NULL, run_worker, &workers[i]) != 0) die("pthread_create");
  Tally all = {0};
  uint64_t end = begin;
  for (int i = 0; i < nthreads; i++) {
    pthread_join(tids[i], NULL);
    Tally *t = &workers[i].tally;
    all.ok += t->ok;
    all.err_connect += t->err_connect;
    all.err_reset += t->err_reset;
    all.err_status += t->err_status;
    all.err_short += t->err_short;
    all.err_timeout += t->err_timeout;
    all.reset_after_complete += t->reset_after_complete;
    all.body_bytes += t->body_bytes;
    for (size_t k = 0; k < t->lat_len; k++) record_latency(&all, t->lat_ns[k]);
    free(t->lat_ns);
    if (workers[i].last_end_ns > end) end = workers[i].last_end_ns;
  }
  qsort(all.lat_ns, all.lat_len, sizeof *all.lat_ns, cmp_u64);
  double elapsed = (double)(end - begin) / 1e9;
  double sum = 0;
  for (size_t k = 0; k < all.lat_len; k++) sum += (double)all.lat_ns[k];
  long errors = all.err_connect + all.err_reset + all.err_status + all.err_short + all.err_timeout;
  printf("ok=%ld errors=%ld err_connect=%ld err_reset=%ld err_status=%ld err_short=%ld err_timeout=%ld "
         "reset_after_complete=%ld elapsed_s=%.6f rps=%.1f mean_us=%.1f p50_us=%.1f p99_us=%.1f max_us=%.1f "
         "body_bytes=%llu mibps=%.2f\n",
         all.ok, errors, all.err_connect, all.err_reset, all.err_status, all.err_short, all.err_timeout,
         all.reset_after_complete, elapsed, elapsed > 0 ? (double)all.ok / elapsed : 0,
         all.lat_len ? sum / (double)all.lat_len / 1000.0 : 0, percentile_us(all.lat_ns, all.lat_len, 0.50),
         percentile_us(all.lat_ns, all.lat_len, 0.99), all.lat_len ? (double)all.lat_ns[all.lat_len - 1] / 1000.0 : 0,
         (unsigned long long)all.body_bytes, elapsed > 0 ? (double)all.body_bytes / 1048576.0 / elapsed : 0);
  free(all.lat_ns);
  free(workers);
  free(tids);
  return 0;
}

/* ---- Start-up: exec a server and time it to its first answered request ---- */

static pid_t g_child = -1;

static void stop_child(void) {
  if (g_child <= 0) return;
  for (int i = 0; i < 300; i++) { /* up to 3 s to leave by itself */
    if (waitpid(g_child, NULL, WNOHANG) == g_child) return;
    if (i == 100) kill(g_child, SIGTERM);
    usleep(10000);
  }
  kill(g_child, SIGKILL);
  waitpid(g_child, NULL, 0);
}

/* One blocking request; 1 when it was answered with the expected status. */
static int one_request(int port, uint64_t deadline) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("socket");
  struct sockaddr_in a = server_addr(port);
  if (connect(fd, (struct sockaddr *)&a, sizeof a) < 0) {
    close(fd);
    return 0;
  }
  struct timeval tv = {.tv_sec = 2, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  Conn c;
  memset(&c, 0, sizeof c);
  c.content_length = -1;
  if (send(fd, g_request, g_request_len, MSG_NOSIGNAL) != (ssize_t)g_request_len) {
    close(fd);
    return 0;
  }
  char buf[65536];
  ssize_t r;
  while ((r = recv(fd, buf, sizeof buf, 0)) > 0 && now_ns() < deadline) take_bytes(&c, buf, (size_t)r);
  close(fd);
  return r == 0 && response_complete(&c) && c.status == g_opt.expect_status;
}

static int port_from_url_file(int fd, uint64_t deadline) {
  char text[4096];
  size_t len = 0;
  while (now_ns() < deadline && len < sizeof text - 1) {
    struct pollfd p = {.fd = fd, .events = POLLIN};
    int left_ms = (int)((deadline - now_ns()) / 1000000u) + 1;
    if (poll(&p, 1, left_ms) <= 0) continue;
    ssize_t r = read(fd, text + len, sizeof text - 1 - len);
    if (r > 0) {
      len += (size_t)r;
      text[len] = '\0';
      const char *at = strstr(text, "localhost:");
      if (at && strchr(at, '/')) return atoi(at + 10);
    } else if (r == 0) {
      usleep(50); /* no writer yet, or it has closed */
    }
  }
  return -1;
}

static void kill_from_pidfile(const char *path) {
  FILE *f = fopen(path, "r");
  if (!f) return;
  long pid = 0;
  if (fscanf(f, "%ld", &pid) == 1 && pid > 1) kill((pid_t)pid, SIGTERM);
  fclose(f);
}

static int run_startup(int port, const char *url_file, int server_cpu, const char *stop_pidfile, char **cmd) {
  int url_fd = -1;
  if (url_file) {
    url_fd = open(url_file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (url_fd < 0) die("open url file");
  }
  uint64_t t0 = now_ns();
  uint64_t deadline = t0 + 15ull * 1000000000u;
  g_child = fork();
  if (g_child < 0) die("fork");
  if (g_child == 0) {
    if (server_cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(server_cpu, &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    execvp(cmd[0], cmd);
    _exit(127);
  }
  if (url_fd >= 0) port = port_from_url_file(url_fd, deadline);
  int answered = 0;
  uint64_t t_port = now_ns();
  if (port > 0) {
    g_opt.port = port;
    snprintf(g_request, sizeof g_request,
             "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUser-Agent: bench\r\nAccept: */*\r\nConnection: close\r\n\r\n",
             g_opt.path, port);
    g_request_len = strlen(g_request);
    while (!(answered = one_request(port, deadline)) && now_ns() < deadline) usleep(50);
  }
  uint64_t t1 = now_ns();
  if (stop_pidfile) kill_from_pidfile(stop_pidfile);
  else if (g_child > 0) kill(g_child, SIGTERM);
  stop_child();
  if (url_fd >= 0) close(url_fd);
  printf("startup_ok=%d startup_us=%.1f port_known_us=%.1f port=%d\n", answered, (double)(t1 - t0) / 1000.0,
         (double)(t_port - t0) / 1000.0, port);
  return answered ? 0 : 1;
}

static void usage(void) {
  fprintf(stderr,
          "usage: client -p PORT [-P PATH] [-c CONC] [-n COUNT] [-d SECONDS] [-t THREADS] [--timeout-ms MS]\n"
          "              [--status CODE] [--slow [--read-size N] [--read-delay-us US]]\n"
          "       client (--startup-port PORT | --startup-url-file FIFO) [-P PATH] [--server-cpu CPU]\n"
          "              [--stop-pidfile FILE] -- CMD...\n");
  exit(2);
}

int main(int argc, char **argv) {
  g_opt = (Options){.port = 0, .path = "/", .conc = 1, .count = 0, .duration = 10, .threads = 1,
                    .timeout_ms = 5000, .slow = 0, .read_size = 256, .read_delay_us = 0, .expect_status = 200};
  int startup_port = -1, server_cpu = -1;
  const char *url_file = NULL, *stop_pidfile = NULL;
  char **cmd = NULL;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    const char *v = i + 1 < argc ? argv[i + 1] : NULL;
    if (strcmp(a, "--") == 0) {
      cmd = argv + i + 1;
      break;
    }
    if (strcmp(a, "--slow") == 0) {
      g_opt.slow = 1;
      continue;
    }
    if (!v) usage();
    i++;
    if (strcmp(a, "-p") == 0) g_opt.port = atoi(v);
    else if (strcmp(a, "-P") == 0) g_opt.path = v;
    else if (strcmp(a, "-c") == 0) g_opt.conc = atoi(v);
    else if (strcmp(a, "-n") == 0) g_opt.count = atol(v);
    else if (strcmp(a, "-d") == 0) g_opt.duration = atof(v);
    else if (strcmp(a, "-t") == 0) g_opt.threads = atoi(v);
    else if (strcmp(a, "--timeout-ms") == 0) g_opt.timeout_ms = atoi(v);
    else if (strcmp(a, "--status") == 0) g_opt.expect_status = atoi(v);
    else if (strcmp(a, "--read-size") == 0) g_opt.read_size = atoi(v);
    else if (strcmp(a, "--read-delay-us") == 0) g_opt.read_delay_us = atoi(v);
    else if (strcmp(a, "--startup-port") == 0) startup_port = atoi(v);
    else if (strcmp(a, "--startup-url-file") == 0) url_file = v;
    else if (strcmp(a, "--server-cpu") == 0) server_cpu = atoi(v);
    else if (strcmp(a, "--stop-pidfile") == 0) stop_pidfile = v;
    else usage();
  }
  signal(SIGPIPE, SIG_IGN);
  if (g_opt.duration <= 0 || g_opt.duration > 600) g_opt.duration = 600;
  if (g_opt.read_size < 1) g_opt.read_size = 1;
  if (cmd) {
    if (!cmd[0] || (startup_port <= 0 && !url_file)) usage();
    return run_startup(startup_port, url_file, server_cpu, stop_pidfile, cmd);
  }
  if (g_opt.port <= 0 || g_opt.conc < 1) usage();
  snprintf(g_request, sizeof g_request,
           "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUser-Agent: bench\r\nAccept: */*\r\nConnection: close\r\n\r\n",
           g_opt.path, g_opt.port);
  g_request_len = strlen(g_request);
  return run_load();
}
