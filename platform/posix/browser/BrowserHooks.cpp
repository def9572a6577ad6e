// The browser session's hooks on POSIX: state under the XDG data folder,
// flock, and the registry view's browser entry, else the launcher's own
// browser search.
#include "platform/browser/BrowserHooks.h"

#include "platform/WinApi.h"
#include "platform/posix/browser/BrowserSearch.h"
#include "platform/posix/browser/TemporaryProfile.h"
#include "platform/posix/os/Utf8Text.h"
#include "platform/posix/os/WholeFile.h"
#include "platform/posix/registry/Registry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string PathOf(const CString& path) { return ToUtf8(path.Str()); }

constexpr LPCWSTR kBrowserKey = TEXT("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE");

// Reads the key's unnamed default value. On any failure command keeps what it held before.
BOOL ReadRegistryBrowser(CString& command) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBrowserKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return FALSE;
  WCHAR value[500];
  // The size counts bytes, not characters: 1000 go in as the room available, and the length of the
  // data comes back, hence the division by sizeof(WCHAR) below.
  DWORD size = sizeof value;
  const LONG result = RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return FALSE;
  // The value's text runs to its first zero character or the end of its data.
  command = CString(value, static_cast<int>(size / sizeof(WCHAR)));
  command.ReleaseBuffer();
  return TRUE;
}

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// With only HOME=/home/a set, the result is /home/a/.local/share/velmar/sites. An empty string
// means that neither variable holds an absolute path.
CString SitesFolder() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  std::string folder;
  // The XDG rule: a relative $XDG_DATA_HOME is to be ignored.
  if (IsAbsolute(dataHome))
    folder = dataHome;
  else if (IsAbsolute(home))
    folder = std::string(home) + "/.local/share";
  else
    return CString();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return CString(FromUtf8(folder + "/velmar/sites"));
}

BOOL MakePrivateFolder(const CString& path) {
  const std::string folder = PathOf(path);
  if (folder.empty() || folder[0] != '/') {
    errno = EINVAL;
    return FALSE;
  }
  // What stopped the folder being made: the first refusal other than "it is
  // there already", or a file in its place.
  int refusal = 0;
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (!part.empty() && part.back() != '/') {
      if (mkdir(part.c_str(), 0700) == 0)
        chmod(part.c_str(), 0700);  // the umask may have taken bits away, never added any
      else if (errno != EEXIST && refusal == 0)
        refusal = errno;
    }
    if (slash == std::string::npos) break;
  }
  if (IsFolder(folder)) return TRUE;
  errno = refusal != 0 ? refusal : ENOTDIR;
  return FALSE;
}

BOOL ReadSmallFile(const CString& path, std::string& bytes) {
  std::optional<std::string> text = ReadWholeFile(PathOf(path));
  if (!text) return FALSE;
  bytes = std::move(*text);
  return TRUE;
}

BOOL WriteSmallFile(const CString& path, const std::string& bytes) {
  const std::string target = PathOf(path);
  const std::string partial = target + ".part-" + std::to_string(getpid());
  const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return FALSE;
  // The first failure is the one FailureReason tells.
  int error = 0;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(partial.c_str(), target.c_str()) == 0) return TRUE;
  if (error == 0) error = errno;
  unlink(partial.c_str());
  errno = error;
  return FALSE;
}

CString FailureReason() { return CString(FromUtf8(std::strerror(errno))); }

void WriteNote(const CString& line) { std::fprintf(stderr, "%s\n", PathOf(line).c_str()); }

CString PathIdentity(const CString& root) { return root; }

FolderLock::Taking FolderLock::Take(const CString& path) {
  Release();
  // Without O_CLOEXEC: the browser inherits the descriptor, and with it the
  // lock (every other child gets no descriptor beyond the standard three).
  const int fd = open(PathOf(path).c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return Taking::kFailed;
  int result;
  while ((result = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return error == EWOULDBLOCK ? Taking::kHeldElsewhere : Taking::kFailed;
  }
  m_handle = fd;
  return Taking::kTaken;
}

// Closing the descriptor gives up the lock. The file stays on disk, and a second call does
// nothing.
void FolderLock::Release() {
  if (m_handle == kNone) return;
  close(static_cast<int>(m_handle));
  m_handle = kNone;
}

BOOL ChooseBrowser(BrowserChoice& choice) {
  choice = BrowserChoice();
  if (!RegistryLeavesBrowserToSearch()) return ReadRegistryBrowser(choice.command);
  const std::optional<FoundBrowser> found = FindBrowser(BrowserEnvironment::OfProcess());
  if (!found) return FALSE;
  choice.command = CString(FoundBrowserCommand(*found));
  choice.origin = BrowserOrigin::kFound;
  choice.family = found->family;
  if (choice.family == BrowserFamily::kUnknown) choice.quickEnd = QuickEnd::kHandOver;
  return TRUE;
}

void ReadyBrowserEnvironment() {}

CString NewTemporaryProfile() {
  const std::string path = NewProfilePath(ProcessProfileParent(), getpid());
  const int lockFd = CreateLockedProfileFolder(path);
  if (lockFd < 0) return CString();
  KeepOwnProfile(path, lockFd);
  return CString(FromUtf8(path));
}

void RemoveTemporaryProfile() { RemoveOwnProfile(); }

void SweepTemporaryProfiles() { RemoveStaleProfiles(ProcessProfileParent()); }
