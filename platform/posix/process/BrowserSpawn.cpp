#include "platform/posix/process/BrowserSpawn.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// The child's side, between its start and the exec: only async-signal-safe
// calls, and no writes to memory but its own stack and errno, since it
// shares the launcher's memory until the exec.
[[noreturn]] void BecomeBrowser(const char* program, char* const* argv, int outputFd, InheritedDescriptors inherited,
                                int reportFd, pid_t parent) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent may have ended before the signal was asked for.
  if (getppid() != parent) _exit(127);
  struct sigaction byDefault = {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &byDefault, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  const int input = open("/dev/null", O_RDONLY);
  if (input > 0) {
    dup2(input, 0);
    close(input);
  }
  if (outputFd >= 0) {
    dup2(outputFd, 1);
    dup2(outputFd, 2);
  }
  // Marked rather than closed: the report pipe must stay until the exec.
  if (inherited == InheritedDescriptors::kNone) close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
  execve(program, argv, environ);
  const int error = errno;
  while (write(reportFd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// TRUE while the child has not ended; a zombie has. WNOWAIT leaves reaping
// to the thread that waits for it.
bool Running(pid_t pid) {
  siginfo_t info = {};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

// Waits up to ms for the child's end; TRUE once it has ended.
bool EndsWithin(pid_t pid, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (Running(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void SignalGroup(pid_t pid, int sig) {
  if (kill(-pid, sig) != 0) kill(pid, sig);
}

}  // namespace

int SpawnBrowserChild(const std::string& program, const std::vector<std::string>& args, int outputFd,
                      InheritedDescriptors inherited, pid_t& pid) {
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (std::string& arg : copies) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The exec's failure comes back through a pipe that the exec closes.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = getpid();
  // The child shares this process's memory until its exec, while this thread
  // waits (vfork), which spares copying the launcher's page tables and the
  // copy-on-write faults that follow a fork. Its frames go below this one's,
  // on this thread's stack, which nothing else uses meanwhile; its handlers
  // stay its own, so resetting them leaves the launcher's alone.
  const pid_t child = vfork();
  if (child == 0) BecomeBrowser(program.c_str(), argv.data(), outputFd, inherited, report[1], parent);
  const int forkError = errno;
  close(report[1]);
  if (child < 0) {
    close(report[0]);
    return forkError;
  }
  // Also here, so that the group exists before this returns, whichever of
  // the two runs first.
  setpgid(child, child);
  int error = 0;
  ssize_t n;
  while ((n = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  if (n > 0) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error != 0 ? error : ENOEXEC;
  }
  pid = child;
  return 0;
}

void EndBrowserChild(pid_t pid, int graceMs) {
  if (!Running(pid)) return;
  SignalGroup(pid, SIGTERM);
  if (EndsWithin(pid, graceMs)) return;
  SignalGroup(pid, SIGKILL);
  // SIGKILL cannot be refused; the bound only guards a child stuck in the kernel.
  EndsWithin(pid, graceMs);
}
