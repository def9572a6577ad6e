// The launcher's own files on POSIX: state under the XDG data folder, flock,
// and held folders below $XDG_RUNTIME_DIR.
#include "platform/FolderLock.h"
#include "platform/HeldFolder.h"
#include "platform/PrivateFiles.h"

#include "platform/posix/browser/HeldFolders.h"
#include "platform/posix/os/Utf8Text.h"
#include "platform/posix/os/WholeFile.h"

#include <cctype>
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
#include <vector>

namespace {

std::string PathOf(const CString& path) { return ToUtf8(path.Str()); }

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

}  // namespace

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

namespace {

// Makes each missing folder down to folder, each for the user alone; the
// first refusal other than "it is there already", 0 for none.
int MakeFoldersDownTo(const std::string& folder) {
  int refusal = 0;
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    const std::string part = folder.substr(0, slash);
    if (!part.empty() && part.back() != '/') {
      if (mkdir(part.c_str(), 0700) == 0)
        chmod(part.c_str(), 0700);  // the umask may have taken bits away, never added any
      else if (errno != EEXIST && refusal == 0)
        refusal = errno;
    }
    if (slash == std::string::npos) return refusal;
  }
}

}  // namespace

BOOL MakePrivateFolder(const CString& path) {
  const std::string folder = PathOf(path);
  if (folder.empty() || folder[0] != '/') {
    errno = EINVAL;
    return FALSE;
  }
  // A folder there already (every start but the first) needs none of the
  // folders above it made. Else what stopped it being made: the first
  // refusal, or a file in its place.
  struct stat info;
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    const int refusal = MakeFoldersDownTo(folder);
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      errno = refusal != 0 ? refusal : ENOTDIR;
      return FALSE;
    }
  }
  // Made private again at every start: a chmod by the user, a backup's
  // restore or a sync tool may have opened it to every user. Another user's
  // folder is not the launcher's to use: what it holds, that user controls.
  if (info.st_uid != geteuid()) {
    errno = EPERM;
    return FALSE;
  }
  if ((info.st_mode & 07777) != 0700 && chmod(folder.c_str(), 0700) != 0) return FALSE;
  return TRUE;
}

BOOL BrowserCanOpenPath(const CString& path) {
  bool ascii = true;
  for (int k = 0; k < path.GetLength(); ++k) ascii = ascii && path[k] < 0x80;
  if (ascii) return TRUE;
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    locale = std::getenv(name);
    if (locale != nullptr && locale[0] != 0) break;
  }
  std::string charset = locale != nullptr ? locale : "";
  for (char& c : charset) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return charset.find("utf-8") != std::string::npos || charset.find("utf8") != std::string::npos ? TRUE : FALSE;
}

BOOL MoveFolder(const CString& from, const CString& to) {
  return renameat2(AT_FDCWD, PathOf(from).c_str(), AT_FDCWD, PathOf(to).c_str(), RENAME_NOREPLACE) == 0 ? TRUE
                                                                                                          : FALSE;
}

void RemoveSmallFile(const CString& path) { unlink(PathOf(path).c_str()); }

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

CString PathIdentity(const CString& path) { return path; }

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

void FolderLock::Release() {
  if (m_handle == kNone) return;
  close(static_cast<int>(m_handle));
  m_handle = kNone;
}

CString TemporaryFolder() {
  std::string parent = TemporaryParent(std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"));
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return CString(FromUtf8(parent));
}

CString HeldFolder::Make(const CString& parent, const CString& stem) {
  if (m_handle.load(std::memory_order_acquire) != kNone) return CString();
  const std::string path = NewHeldFolderPath(PathOf(parent), PathOf(stem));
  const int lockFd = CreateLockedFolder(path);
  if (lockFd < 0) return CString();
  m_path = CString(FromUtf8(path));
  m_handle.store(lockFd, std::memory_order_release);
  return m_path;
}

void HeldFolder::Remove() {
  const intptr_t lockFd = m_handle.exchange(kNone, std::memory_order_acq_rel);
  if (lockFd == kNone) return;
  RemoveTree(PathOf(m_path));
  // Once the folder is gone: until then no sweep may take it.
  close(static_cast<int>(lockFd));
}

std::vector<CString> FolderEntries(const CString& folder, const CString& prefix) {
  std::vector<CString> names;
  for (const std::string& name : EntriesWithPrefix(PathOf(folder), PathOf(prefix)))
    names.push_back(CString(FromUtf8(name)));
  return names;
}

void RemoveUnheldFolder(const CString& path) { RemoveUnlockedFolder(PathOf(path)); }
