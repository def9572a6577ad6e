// The file-system calls over POSIX. Names travel to and from the file system
// as UTF-8; paths are written with '/'.
#include "platform/FileVersion.h"
#include "platform/SameFile.h"
#include "platform/WinApi.h"
#include "platform/posix/os/FileObject.h"
#include "platform/posix/os/NativeName.h"
#include "platform/posix/os/Utf8Text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01, both UTC.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;

void SetLastErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
      SetLastError(ERROR_FILE_NOT_FOUND);
      break;
    case ENOTDIR:
      SetLastError(ERROR_PATH_NOT_FOUND);
      break;
    case ENAMETOOLONG:
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      break;
    case EMFILE:
    case ENFILE:
      SetLastError(ERROR_TOO_MANY_OPEN_FILES);
      break;
    case EBADF:
      SetLastError(ERROR_INVALID_HANDLE);
      break;
    case EINVAL:
      SetLastError(ERROR_INVALID_PARAMETER);
      break;
    default:
      SetLastError(ERROR_ACCESS_DENIED);
      break;
  }
}

bool IsSeparator(WCHAR c) { return c == u'/' || c == u'\\'; }

bool WorkingFolder(std::u16string& folder) {
  std::vector<char> buffer(256);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) {
      SetLastErrorFromErrno(errno);
      return false;
    }
    buffer.resize(buffer.size() * 2);
  }
  folder = FromUtf8(buffer.data());
  return true;
}

FILETIME ToFileTime(const struct timespec& t) {
  int64_t value = static_cast<int64_t>(t.tv_sec) * 10000000 + kUnixEpochAsFileTime + t.tv_nsec / 100;
  if (value < 0) value = 0;
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value));
  result.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
  return result;
}

FileObject* FileOf(HANDLE hFile) {
  FileObject* file = HandleAs<FileObject>(hFile);
  if (file == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

bool StatOf(HANDLE hFile, struct stat& info) {
  FileObject* file = FileOf(hFile);
  if (file == nullptr) return false;
  info = file->info;
  return true;
}

// Below this a file is read in a handful of steps; telling the system it is
// read in sequence would only cost a call.
constexpr off_t kSequentialAdviceSize = 256 * 1024;

}  // namespace

FileObject::~FileObject() { close(fd); }

DWORD GetModuleFileNameW(HMODULE, LPWSTR lpFilename, DWORD nSize) {
  if (lpFilename == nullptr || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::vector<char> buffer(256);
  ssize_t length = 0;
  for (;;) {
    length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      SetLastErrorFromErrno(errno);
      lpFilename[0] = 0;
      return 0;
    }
    if (static_cast<size_t>(length) < buffer.size()) break;
    buffer.resize(buffer.size() * 2);
  }
  std::u16string path = FromUtf8(std::string_view(buffer.data(), static_cast<size_t>(length)));
  if (path.size() >= nSize) {
    path.copy(lpFilename, nSize - 1);
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  path.copy(lpFilename, path.size());
  lpFilename[path.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

// Purely lexical, as on Windows: a ".." takes away the name written before
// it even when that name is a symbolic link, and never climbs above "/". A
// trailing separator stays only when the text itself ends with one, so
// "/a/b/." gives "/a/b" and "/a/b/./" gives "/a/b/".
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
  if (lpFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (lpFileName[0] == 0) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  const std::u16string_view given(lpFileName);
  const bool relative = !IsSeparator(given.front());
  std::u16string folder;
  if (relative && !WorkingFolder(folder)) return 0;
  // Each name comes out behind one '/', where the text has at least one
  // separator before it (the folder's first name, too), and a '/' may end
  // it: the result is never longer than this. When the caller's buffer
  // holds that much, the names go straight into it; otherwise into a text of
  // their own, which tells the size the buffer needs.
  const size_t bound = folder.size() + given.size() + 2;
  std::u16string scratch;
  WCHAR* out = lpBuffer;
  if (lpBuffer == nullptr || bound > nBufferLength) {
    scratch.resize(bound);
    out = scratch.data();
  }
  // The names are written one after another, a ".." taking back the last
  // one, so that no list of names is made.
  size_t length = 0;
  auto addNames = [out, &length](std::u16string_view text) {
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = start;
      while (end < text.size() && !IsSeparator(text[end])) ++end;
      const std::u16string_view name = text.substr(start, end - start);
      if (name == u"..") {
        // Back to the '/' before the last name; the result starts with one.
        if (length > 0) length = std::u16string_view(out, length).rfind(u'/');
      } else if (!name.empty() && name != u".") {
        out[length++] = u'/';
        name.copy(out + length, name.size());
        length += name.size();
      }
      start = end + 1;
    }
  };
  if (relative) addNames(folder);
  addNames(given);
  if (length == 0 || IsSeparator(given.back())) out[length++] = u'/';

  if (length >= nBufferLength || lpBuffer == nullptr) return static_cast<DWORD>(length + 1);
  if (out != lpBuffer) std::copy(out, out + length, lpBuffer);
  lpBuffer[length] = 0;
  if (lpFilePart != nullptr) {
    const size_t lastName = std::u16string_view(lpBuffer, length).rfind(u'/') + 1;
    *lpFilePart = lastName < length ? lpBuffer + lastName : nullptr;
  }
  return static_cast<DWORD>(length);
}

namespace {

// The hidden attribute stands for the POSIX convention of dot names; it is
// taken from the last name of the path as given, so "." and ".." do not
// count, and a folder written with a trailing '/' is judged by its name.
bool IsHiddenName(std::string_view native) {
  size_t end = native.find_last_not_of('/');
  if (end == std::string_view::npos) return false;
  size_t slash = native.rfind('/', end);
  size_t first = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = native.substr(first, end + 1 - first);
  return name[0] == '.' && name != "." && name != "..";
}

DWORD AttributesOf(const struct stat& info, bool hidden) {
  DWORD attributes = 0;
  if (S_ISDIR(info.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (hidden) attributes |= FILE_ATTRIBUTE_HIDDEN;
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

}  // namespace

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  const NativeName native(lpFileName);
  if (!native.Valid()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat info;
  if (stat(native.CStr(), &info) != 0) {
    SetLastErrorFromErrno(errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(info, IsHiddenName(native.View()));
}

// The status the handle took at open stands for the file while it is open
// (FileObject), so a path whose status matches it in every field that a
// rename over it, a rewrite, a truncation or a change of permissions moves
// reads as a fresh open would. A rewrite of the same length in place keeps
// the inode, and the kept descriptor reads the new bytes as a new one would.
BOOL StillSameFile(HANDLE hFile) {
  FileObject* file = HandleAs<FileObject>(hFile);
  if (file == nullptr || file->hiddenName) return FALSE;
  struct stat now;
  if (stat(file->name.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) return FALSE;
  const struct stat& was = file->info;
  return now.st_dev == was.st_dev && now.st_ino == was.st_ino && now.st_mode == was.st_mode &&
                 now.st_uid == was.st_uid && now.st_gid == was.st_gid && now.st_size == was.st_size &&
                 now.st_mtim.tv_sec == was.st_mtim.tv_sec && now.st_mtim.tv_nsec == was.st_mtim.tv_nsec &&
                 now.st_ctim.tv_sec == was.st_ctim.tv_sec && now.st_ctim.tv_nsec == was.st_ctim.tv_nsec
             ? TRUE
             : FALSE;
}

BOOL CanKeepOpenFiles() { return TRUE; }

// Only reading an existing file is supported. The descriptor is opened
// non-blocking so that a FIFO or device cannot stall the caller; anything but
// a regular file is refused, a folder as access denied like on Windows.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD, void*, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE) {
  if ((dwDesiredAccess & ~GENERIC_READ) != 0 || dwCreationDisposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const NativeName native(lpFileName);
  if (!native.Valid()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  int fd = -1;
  do {
    fd = open(native.CStr(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return INVALID_HANDLE_VALUE;
  }
  // For the regular files that alone are opened, the non-blocking flag
  // changes nothing.
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  FileObject* file = new FileObject(fd, info, native.View(), IsHiddenName(native.View()));
  if ((dwFlagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) != 0 && info.st_size >= kSequentialAdviceSize)
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  SetLastError(ERROR_SUCCESS);
  return ToHandle(file);
}

// Fills the request unless the file ends first, as a Windows read of a disk
// file does; a short count therefore means the end was reached.
BOOL ReadFile(HANDLE hFile, void* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead,
              void* lpOverlapped) {
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
  FileObject* file = FileOf(hFile);
  if (file == nullptr) return FALSE;
  if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToRead != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  char* target = static_cast<char*>(lpBuffer);
  DWORD total = 0;
  // At the size the file has while open, the read could only hear of its end.
  if (file->offset >= file->info.st_size) nNumberOfBytesToRead = 0;
  while (total < nNumberOfBytesToRead) {
    // At the handle's own position, which SetFilePointerEx moves without a call.
    ssize_t n = pread(file->fd, target + total, nNumberOfBytesToRead - total, static_cast<off_t>(file->offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (total > 0) break;
      SetLastErrorFromErrno(errno);
      return FALSE;
    }
    if (n == 0) break;
    total += static_cast<DWORD>(n);
    file->offset += n;
    // A short read that reached the size the file has while open is its end;
    // asking again would only hear so.
    if (file->offset >= file->info.st_size) break;
  }
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = total;
  return TRUE;
}

// The end is the size the file has while open, as everywhere in reading.
BOOL SetFilePointerEx(HANDLE hFile, int64_t liDistanceToMove, int64_t* lpNewFilePointer, DWORD dwMoveMethod) {
  FileObject* file = FileOf(hFile);
  if (file == nullptr) return FALSE;
  int64_t base = 0;
  switch (dwMoveMethod) {
    case FILE_BEGIN:
      break;
    case FILE_CURRENT:
      base = file->offset;
      break;
    case FILE_END:
      base = static_cast<int64_t>(file->info.st_size);
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  int64_t position = 0;
  if (__builtin_add_overflow(base, liDistanceToMove, &position)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (position < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return FALSE;
  }
  // Reads go to the handle's position themselves (ReadFile).
  file->offset = position;
  if (lpNewFilePointer != nullptr) *lpNewFilePointer = position;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

DWORD GetFileType(HANDLE hFile) { return FileOf(hFile) != nullptr ? FILE_TYPE_DISK : FILE_TYPE_UNKNOWN; }

DWORD GetFileSize(HANDLE hFile, DWORD* lpFileSizeHigh) {
  struct stat info;
  if (!StatOf(hFile, info)) return INVALID_FILE_SIZE;
  uint64_t size = static_cast<uint64_t>(info.st_size);
  if (lpFileSizeHigh != nullptr) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

BOOL GetFileSizeEx(HANDLE hFile, int64_t* lpFileSize) {
  if (lpFileSize == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  struct stat info;
  if (!StatOf(hFile, info)) return FALSE;
  *lpFileSize = static_cast<int64_t>(info.st_size);
  return TRUE;
}

// POSIX keeps no creation time; the time of the last status change stands in
// for it.
BOOL GetFileTime(HANDLE hFile, FILETIME* lpCreationTime, FILETIME* lpLastAccessTime, FILETIME* lpLastWriteTime) {
  struct stat info;
  if (!StatOf(hFile, info)) return FALSE;
  if (lpCreationTime != nullptr) *lpCreationTime = ToFileTime(info.st_ctim);
  if (lpLastAccessTime != nullptr) *lpLastAccessTime = ToFileTime(info.st_atim);
  if (lpLastWriteTime != nullptr) *lpLastWriteTime = ToFileTime(info.st_mtim);
  return TRUE;
}

BOOL GetFileVersion(HANDLE file, FileVersion& version) {
  struct stat info;
  if (!StatOf(file, info)) return FALSE;
  version.volume = static_cast<uint64_t>(info.st_dev);
  version.index = static_cast<uint64_t>(info.st_ino);
  version.size = static_cast<int64_t>(info.st_size);
  version.written = static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  version.writtenTime = ToFileTime(info.st_mtim);
  return TRUE;
}
