// The browser on POSIX: the registry view's browser entry, else the
// launcher's own search; its start and end over SpawnBrowserChild.
#include "platform/BrowserProcess.h"

#include "platform/CommandLine.h"
#include "platform/WinApi.h"
#include "platform/posix/browser/BrowserSearch.h"
#include "platform/posix/os/KernelObject.h"
#include "platform/posix/os/Utf8Text.h"
#include "platform/posix/process/BrowserSpawn.h"
#include "platform/posix/process/ProcessObject.h"
#include "platform/posix/process/ProgramSearch.h"
#include "platform/posix/registry/Registry.h"

#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kGraceMs = 5000;

constexpr LPCWSTR kBrowserKey = TEXT("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE");

BOOL ReadRegistryBrowser(CString& command) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBrowserKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return FALSE;
  WCHAR value[500];
  DWORD size = sizeof value;
  const LONG result = RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return FALSE;
  // The value's text runs to its first zero character or the end of its data.
  command = CString(value, static_cast<int>(size / sizeof(WCHAR)));
  command.ReleaseBuffer();
  return TRUE;
}

// The log's descriptor for as long as the start takes; -1 without one.
class LogFile {
 public:
  explicit LogFile(const CString& path)
      : m_fd(path.IsEmpty() ? -1 : open(ToUtf8(path.Str()).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
  ~LogFile() {
    if (m_fd >= 0) close(m_fd);
  }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  int Fd() const { return m_fd; }

 private:
  const int m_fd;
};

}  // namespace

BOOL StartBrowserProcess(CString commandLine, const CString& logFile, BOOL keepLocks, PROCESS_INFORMATION& process) {
  const std::vector<std::u16string> words = SplitCommandLine(commandLine.Str());
  const std::string program = words.empty() ? std::string() : FindProgram(ToUtf8(words[0]), std::getenv("PATH"));
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::vector<std::string> args;
  for (const std::u16string& word : words) args.push_back(ToUtf8(word));
  // A log that cannot be made leaves the browser the launcher's own output.
  const LogFile log(logFile);
  pid_t pid = 0;
  if (SpawnBrowserChild(program, args, log.Fd(), keepLocks ? InheritedDescriptors::kKept : InheritedDescriptors::kNone,
                        pid) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  process.hProcess = ToHandle(new ProcessObject(pid));
  process.hThread = ToHandle(new ThreadObject());
  process.dwProcessId = static_cast<DWORD>(pid);
  process.dwThreadId = static_cast<DWORD>(pid);
  return TRUE;
}

void EndBrowserProcess(DWORD processId) { EndBrowserChild(static_cast<pid_t>(processId), kGraceMs); }

BOOL ChooseBrowser(BrowserChoice& choice) {
  choice = BrowserChoice();
  if (!RegistryLeavesBrowserToSearch()) return ReadRegistryBrowser(choice.command);
  const std::optional<FoundBrowser> found = FindBrowser(BrowserEnvironment::OfProcess());
  if (!found) return FALSE;
  choice.command = CString(FoundBrowserCommand(*found));
  choice.origin = BrowserOrigin::kFound;
  for (const std::string& name : found->names) choice.programNames.push_back(CString(FromUtf8(name)));
  for (const std::string& name : found->missing) choice.missingPrograms.push_back(CString(FromUtf8(name)));
  // One that runs as an instance of its own lives as long as its window.
  choice.quickEnd = QuickEnd::kHandOverUnlessOwnInstance;
  return TRUE;
}

CString NoBrowserText() {
  if (!RegistryLeavesBrowserToSearch()) return CString();
  return CString(FromUtf8("no web browser found (looked for " + BrowserSearchOrder() +
                          "); install one or name it in BROWSER"));
}

BOOL FirefoxRemoteReachable() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && address[0] != 0) return TRUE;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat info;
  return runtime != nullptr && runtime[0] == '/' && stat((std::string(runtime) + "/bus").c_str(), &info) == 0 &&
                 S_ISSOCK(info.st_mode)
             ? TRUE
             : FALSE;
}

void ReadyBrowserEnvironment() {}
