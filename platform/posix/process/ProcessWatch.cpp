// A process followed by a pidfd (Linux 5.3 and later), which becomes
// readable when the process ends and keeps naming that process even when
// its id is given to another.
#include "platform/ProcessWatch.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

intptr_t OpenProcessWatch(uint32_t pid) {
  if (static_cast<pid_t>(pid) == getpid()) return -1;
#ifdef SYS_pidfd_open
  const long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  return fd < 0 ? -1 : static_cast<intptr_t>(fd);
#else
  return -1;
#endif
}

bool ProcessWatchEnded(intptr_t watch) {
  pollfd ended{static_cast<int>(watch), POLLIN, 0};
  return poll(&ended, 1, 0) != 0;
}

void CloseProcessWatch(intptr_t watch) { close(static_cast<int>(watch)); }
