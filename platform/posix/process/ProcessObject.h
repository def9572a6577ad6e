// The kernel objects behind the handles CreateProcessW returns.
#pragma once

#include "platform/posix/os/KernelObject.h"

#include <cstdint>
#include <mutex>
#include <sys/types.h>

// A started child. Closing the handle only forgets it: the child runs on.
struct ProcessObject : KernelObject {
  static constexpr Kind kKind = Kind::kProcess;
  explicit ProcessObject(pid_t processId) : KernelObject(kKind), pid(processId) {}

  const pid_t pid;
  std::mutex waitLock;  // one waiter reaps the child at a time
  bool ended = false;   // reaped; the pid may already be someone else's
  int waitStatus = 0;   // as waitpid reported it, once ended
};

// The child's main thread, which the system code only closes.
struct ThreadObject : KernelObject {
  static constexpr Kind kKind = Kind::kThread;
  ThreadObject() : KernelObject(kKind) {}
};
