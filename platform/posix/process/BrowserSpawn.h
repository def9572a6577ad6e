// How the browser is started on POSIX, apart from the backend's other
// children (ProcessSpawn.h): it must end with the launcher, whichever way the
// launcher ends, and keep what the launcher hands down to it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Which of this process's descriptors beyond the standard three the child keeps.
enum class InheritedDescriptors {
  kNone,  // none, as every other child
  kKept,  // those that are not close-on-exec: how the locks pass to the browser
};

// Starts program (a path) with args (args[0] included) and this process's
// environment, as the leader of a process group of its own, with standard
// input from /dev/null and standard output and error into outputFd (-1: this
// process's own). The child gets none of this process's blocked or ignored
// signals.
//
// The child gets SIGTERM when the calling thread ends (the kernel's
// parent-death signal follows the thread that forked, not the process), so
// the caller must be a thread that lives as long as the browser should: the
// one that waits for it. A kill -9 of the launcher ends that thread too.
//
// Returns 0 and sets pid, or the errno of the failure, an exec failure
// included.
int SpawnBrowserChild(const std::string& program, const std::vector<std::string>& args, int outputFd,
                      InheritedDescriptors inherited, pid_t& pid);

// Ends the process group that SpawnBrowserChild started for pid, while that
// child has not been reaped: SIGTERM to the group, SIGKILL after graceMs if
// the child is still there, then returns once it has ended (another thread
// may reap it meanwhile). Nothing when it has already ended.
void EndBrowserChild(pid_t pid, int graceMs);
