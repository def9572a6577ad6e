/* Stands in for the browser that the launcher starts: writes its own pid to
 * $BENCH_BROWSER_PIDFILE, then its arguments (the start URL, which carries the
 * port) to $BENCH_BROWSER_URLFILE, one a line, and waits until it is killed,
 * for half an hour at the most. It is a small program rather than a shell
 * script so that the launcher's start-up figure holds no shell start-up.
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void write_all(int fd, const char *text, size_t len) {
  while (len > 0) {
    ssize_t w = write(fd, text, len);
    if (w <= 0) return;
    text += w;
    len -= (size_t)w;
  }
}

int main(int argc, char **argv) {
  const char *pidfile = getenv("BENCH_BROWSER_PIDFILE");
  const char *urlfile = getenv("BENCH_BROWSER_URLFILE");
  if (pidfile) {
    char tmp[4096];
    snprintf(tmp, sizeof tmp, "%s.tmp", pidfile);
    FILE *f = fopen(tmp, "w");
    if (f) {
      fprintf(f, "%ld\n", (long)getpid());
      fclose(f);
      rename(tmp, pidfile);
    }
  }
  if (urlfile) {
    char text[8192];
    size_t len = 0;
    for (int i = 1; i < argc && len < sizeof text - 2; i++)
      len += (size_t)snprintf(text + len, sizeof text - len, "%s\n", argv[i]);
    int fd = open(urlfile, O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      write_all(fd, text, len < sizeof text ? len : sizeof text - 1);
      close(fd);
    }
  }
  alarm(1800);
  for (;;) pause();
}
