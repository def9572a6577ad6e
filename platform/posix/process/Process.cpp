// Processes: the command line of this process and starting and waiting for
// children.
#include "platform/CommandLine.h"
#include "platform/WinApi.h"
#include "platform/posix/process/ProcessArguments.h"
#include "platform/posix/process/ProcessObject.h"
#include "platform/SteadyClock.h"
#include "platform/posix/process/ProcessSpawn.h"
#include "platform/posix/os/WholeFile.h"
#include "platform/posix/process/ProgramSearch.h"
#include "platform/posix/os/Utf8Text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

  std::vector<std::string> utf8Args;
  for (const std::u16string& arg : args) utf8Args.push_back(ToUtf8(arg));
  const std::string workingFolder = lpCurrentDirectory ? ToUtf8(lpCurrentDirectory) : std::string();

  pid_t pid = 0;
  const int error = SpawnChild(program, utf8Args, lpCurrentDirectory ? workingFolder.c_str() : nullptr,
                               ChildOutput::kInherited, -1, pid);
  if (error != 0) {
    SetLastError(ErrorFromErrno(error));
    return FALSE;
  }
  auto* process = new ProcessObject(pid);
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
    } else if (result < 0 && errno == ECHILD) {
      // Reaped elsewhere (SIGCHLD ignored, or another waiter): it has ended,
      // with a status nobody can tell.
      process->ended = true;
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
  return WAIT_OBJECT_0;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

BOOL GetExitCodeProcess(HANDLE hProcess, DWORD* lpExitCode) {
  ProcessObject* process = HandleAs<ProcessObject>(hProcess);
  if (process == nullptr || lpExitCode == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(process->waitLock);
  if (!process->ended) {
    *lpExitCode = STILL_ACTIVE;
  } else if (WIFEXITED(process->waitStatus)) {
    *lpExitCode = static_cast<DWORD>(WEXITSTATUS(process->waitStatus));
  } else if (WIFSIGNALED(process->waitStatus)) {
    // As a shell reports a child that a signal ended.
    *lpExitCode = static_cast<DWORD>(128 + WTERMSIG(process->waitStatus));
  } else {
    *lpExitCode = 0;
  }
  return TRUE;
}
