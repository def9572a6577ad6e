/* Runs a program where the system tells less about who owns a socket:
 *
 *   velmar-sandbox [--hide-proc-net | --refuse-listen] PROGRAM [ARGUMENT...]
 *
 * Netlink sockets are refused (socket(AF_NETLINK, ...) fails with EACCES), as
 * some container runtimes and seccomp-restricted desktops do. With
 * --hide-proc-net the program's /proc/net also holds nothing but empty tcp
 * and tcp6 files; that needs a mount namespace, so root. With
 * --refuse-listen, instead, every listen() fails with EACCES. Exits 77 when this
 * machine cannot give the sandbox asked for. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__)
#define SANDBOX_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define SANDBOX_ARCH AUDIT_ARCH_AARCH64
#endif

enum { kCannot = 77 };

static int HideProcNet(void) {
  char net[64];
  /* The process's own /proc/PID/net: mounts on the files inside it do not
     hold, since proc drops those entries, but the folder keeps its mount. */
  snprintf(net, sizeof net, "/proc/%d/net", (int)getpid());
  if (unshare(CLONE_NEWNS) != 0) {
    fprintf(stderr, "velmar-sandbox: no mount namespace (%s); hiding /proc/net needs root\n", strerror(errno));
    return kCannot;
  }
  if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 || mount("none", net, "tmpfs", 0, "mode=0555") != 0) {
    fprintf(stderr, "velmar-sandbox: cannot mount over %s: %s\n", net, strerror(errno));
    return kCannot;
  }
  const char* names[] = {"tcp", "tcp6"};
  for (int i = 0; i < 2; ++i) {
    char path[96];
    snprintf(path, sizeof path, "%s/%s", net, names[i]);
    int fd = open(path, O_CREAT | O_WRONLY | O_CLOEXEC, 0444);
    if (fd < 0) {
      fprintf(stderr, "velmar-sandbox: cannot make %s: %s\n", path, strerror(errno));
      return kCannot;
    }
    close(fd);
  }
  return 0;
}

/* Makes the system call `nr` fail with EACCES: every call, or with
   firstArgument >= 0 only those whose first argument is that value. */
static int Refuse(long nr, long firstArgument) {
#ifndef SANDBOX_ARCH
  (void)nr;
  (void)firstArgument;
  fprintf(stderr, "velmar-sandbox: no seccomp filter for this architecture\n");
  return kCannot;
#else
  const unsigned char anyArgument = firstArgument < 0;
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SANDBOX_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)nr, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      /* With any argument, straight to the refusal. */
      BPF_JUMP(BPF_JMP | BPF_JA, anyArgument ? 2u : 0u, 0, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (unsigned)firstArgument, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {(unsigned short)(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    fprintf(stderr, "velmar-sandbox: no seccomp filter: %s\n", strerror(errno));
    return kCannot;
  }
  return 0;
#endif
}

int main(int argc, char** argv) {
  int first = 1;
  int hide = argc > 1 && strcmp(argv[1], "--hide-proc-net") == 0;
  int noListen = argc > 1 && strcmp(argv[1], "--refuse-listen") == 0;
  if (hide || noListen) ++first;
  if (first >= argc) {
    fprintf(stderr, "usage: velmar-sandbox [--hide-proc-net | --refuse-listen] PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  int failed = hide ? HideProcNet() : 0;
  if (failed == 0) failed = noListen ? Refuse(__NR_listen, -1) : Refuse(__NR_socket, AF_NETLINK);
  if (failed != 0) return failed;
  execvp(argv[first], argv + first);
  fprintf(stderr, "velmar-sandbox: cannot run %s: %s\n", argv[first], strerror(errno));
  return 127;
}
