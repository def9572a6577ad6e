// Processes: the command line of this process and starting and waiting for
// children.
#include "platform/CommandLine.h"
#include "platform/WinApi.h"
#include "platform/posix/browser/BrowserProfile.h"
#include "platform/posix/process/ProcessArguments.h"
#include "platform/posix/process/ProcessObject.h"
#include "platform/posix/os/SteadyClock.h"
#include "platform/posix/os/WholeFile.h"
#include "platform/posix/process/ProgramSearch.h"
#include "platform/posix/registry/Registry.h"
#include "platform/posix/loop/ServerActivity.h"
#include "platform/posix/os/Utf8Text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

struct CommandLineText {
  std::mutex lock;
  bool known = false;
  std::u16string text;
};

CommandLineText& ProcessCommandLine() {
  static CommandLineText commandLine;
  return commandLine;
}

// For a process whose entry point did not hand its arguments over.
std::vector<std::u16string> ArgumentsFromProc() {
  const std::string bytes = ReadWholeFile("/proc/self/cmdline").value_or(std::string());
  std::vector<std::u16string> args;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    args.push_back(FromUtf8(std::string_view(bytes).substr(start, end - start)));
    start = end + 1;
  }
  return args;
}

DWORD ErrorFromErrno(int error) {
  return (error == ENOENT || error == ENOTDIR) ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
}

// What a child must not take over from this process: its blocked signals and
// the signals it ignores (a server ignores SIGPIPE, a browser must not), and
// every descriptor beyond the standard three.
class SpawnSettings {
 public:
  explicit SpawnSettings(const char* workingFolder) {
    posix_spawnattr_init(&m_attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&m_attributes, &none);
    sigset_t all;
    sigemptyset(&all);
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&all, sig);
    posix_spawnattr_setsigdefault(&m_attributes, &all);
    posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    posix_spawn_file_actions_init(&m_actions);
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 34)
    posix_spawn_file_actions_addclosefrom_np(&m_actions, 3);
#endif
    if (workingFolder != nullptr) posix_spawn_file_actions_addchdir_np(&m_actions, workingFolder);
  }
  ~SpawnSettings() {
    posix_spawn_file_actions_destroy(&m_actions);
    posix_spawnattr_destroy(&m_attributes);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  const posix_spawnattr_t* Attributes() const { return &m_attributes; }
  const posix_spawn_file_actions_t* Actions() const { return &m_actions; }

 private:
  posix_spawnattr_t m_attributes;
  posix_spawn_file_actions_t m_actions;
};

// The launch the command line starts when it is the detected browser's
// command followed by the start URL.
std::optional<BrowserLaunch> LaunchOf(LPCWSTR commandLine) {
  if (commandLine == nullptr) return std::nullopt;
  std::optional<BrowserLaunch> launch = DetectedBrowserLaunch();
  if (!launch || launch->command.empty()) return std::nullopt;
  const std::u16string_view text(commandLine);
  const size_t n = launch->command.size();
  if (text.substr(0, n) != launch->command || (text.size() > n && text[n] != u' ')) return std::nullopt;
  return launch;
}

}  // namespace

void SetProcessArguments(int argc, char** argv) {
  std::vector<std::u16string> args;
  for (int k = 0; k < argc; ++k) args.push_back(FromUtf8(argv[k] ? argv[k] : ""));
  CommandLineText& commandLine = ProcessCommandLine();
  std::lock_guard<std::mutex> lock(commandLine.lock);
  commandLine.text = BuildCommandLine(args);
  commandLine.known = true;
}

LPWSTR GetCommandLineW() {
  CommandLineText& commandLine = ProcessCommandLine();
  std::lock_guard<std::mutex> lock(commandLine.lock);
  if (!commandLine.known) {
    commandLine.text = BuildCommandLine(ArgumentsFromProc());
    commandLine.known = true;
  }
  return commandLine.text.data();
}

BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, void* /*lpProcessAttributes*/,
                    void* /*lpThreadAttributes*/, BOOL /*bInheritHandles*/, DWORD /*dwCreationFlags*/,
                    void* lpEnvironment, LPCWSTR lpCurrentDirectory, STARTUPINFOW* /*lpStartupInfo*/,
                    PROCESS_INFORMATION* lpProcessInformation) {
  // Only this process's own environment can be passed on; a different one
  // would need the Windows environment-block format, which nothing here uses.
  if (lpProcessInformation == nullptr || lpEnvironment != nullptr ||
      (lpApplicationName == nullptr && lpCommandLine == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<std::u16string> args;
  if (lpCommandLine != nullptr) args = SplitCommandLine(lpCommandLine);

  std::string program;
  if (lpApplicationName != nullptr) {
    // As on Windows, a program named apart from the command line is not
    // searched for.
    program = ToUtf8(lpApplicationName);
    if (args.empty()) args.emplace_back(lpApplicationName);
  } else if (!args.empty()) {
    program = FindProgram(ToUtf8(args[0]), std::getenv("PATH"));
  }
  if (program.empty()) {
    SetLastError(args.empty() ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
    return FALSE;
  }

  const std::optional<BrowserLaunch> launch = lpApplicationName == nullptr ? LaunchOf(lpCommandLine) : std::nullopt;
  if (launch && !launch->profileFolder.empty()) {
    if (!CreateProfileFolder(launch->profileFolder)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    KeepOwnProfile(launch->profileFolder);
  }

  std::vector<std::string> utf8Args;
  for (const std::u16string& arg : args) utf8Args.push_back(ToUtf8(arg));
  std::vector<char*> argv;
  for (std::string& arg : utf8Args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string workingFolder = lpCurrentDirectory ? ToUtf8(lpCurrentDirectory) : std::string();

  pid_t pid = 0;
  int error = 0;
  {
    SpawnSettings settings(lpCurrentDirectory ? workingFolder.c_str() : nullptr);
    // glibc reports a failed exec here (with the child's errno), not as a
    // child that exits.
    error = posix_spawn(&pid, program.c_str(), settings.Actions(), settings.Attributes(), argv.data(), environ);
  }
  if (error != 0) {
    if (launch && !launch->profileFolder.empty()) RemoveOwnProfile();
    SetLastError(ErrorFromErrno(error));
    return FALSE;
  }
  auto* process = new ProcessObject(pid);
  if (launch && launch->family == BrowserFamily::kUnknown) {
    process->mayHandOver = true;
    process->handOver = HandOverTimes::OfProcess();
    process->startedMs = SteadyMs();
  }
  lpProcessInformation->hProcess = ToHandle(process);
  lpProcessInformation->hThread = ToHandle(new ThreadObject());
  lpProcessInformation->dwProcessId = static_cast<DWORD>(pid);
  lpProcessInformation->dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  ProcessObject* process = HandleAs<ProcessObject>(hHandle);
  if (process == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  std::lock_guard<std::mutex> lock(process->waitLock);
  const bool forever = dwMilliseconds == INFINITE;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(dwMilliseconds);
  while (!process->ended) {
    int status = 0;
    const pid_t result = waitpid(process->pid, &status, forever ? 0 : WNOHANG);
    if (result == process->pid) {
      process->ended = true;
      process->waitStatus = status;
      process->endedMs = SteadyMs();
    } else if (result < 0 && errno == ECHILD) {
      // Reaped elsewhere (SIGCHLD ignored, or another waiter): it has ended.
      process->ended = true;
      process->endedMs = SteadyMs();
    } else if (result < 0 && errno != EINTR) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    } else if (result == 0) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) return WAIT_TIMEOUT;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                                 std::chrono::milliseconds(5)));
    }
  }
  if (process->mayHandOver && process->endedMs - process->startedMs < process->handOver.quickExitMs) {
    const ServerActivity& activity = ProcessServerActivity();
    for (;;) {
      const int64_t now = SteadyMs();
      if (HandOverDone(activity.openConnections, activity.lastCloseMs, activity.answered, process->startedMs, now,
                       process->handOver))
        break;
      std::chrono::steady_clock::duration pause = std::chrono::milliseconds(50);
      if (!forever) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return WAIT_TIMEOUT;
        pause = std::min(pause, left);
      }
      std::this_thread::sleep_for(pause);
    }
  }
  return WAIT_OBJECT_0;
}
