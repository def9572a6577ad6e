#include "platform/posix/browser/HeldFolders.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <cstdio>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsFolder(const char* path) {
  struct stat info;
  return path != nullptr && path[0] == '/' && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Takes the folder's lock without waiting; TRUE when this descriptor now
// holds it.
bool Lock(int folderFd) {
  int result;
  while ((result = flock(folderFd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return result == 0;
}

}  // namespace

std::string TemporaryParent(const char* runtimeDir, const char* tempDir) {
  if (IsFolder(runtimeDir)) return runtimeDir;
  if (IsFolder(tempDir)) return tempDir;
  return "/tmp";
}

std::string NewHeldFolderPath(const std::string& parent, const std::string& stem) {
  std::random_device random;
  const unsigned long long value = (static_cast<unsigned long long>(random()) << 32) | random();
  static const char kHex[] = "0123456789abcdef";
  std::string tag;
  for (int k = 0; k < 12; ++k) tag += kHex[(value >> (4 * k)) & 0xF];
  std::string base = parent;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + (base == "/" ? "" : "/") + stem + tag;
}

int CreateLockedFolder(const std::string& path) {
  // Made under a name that no sweep takes, locked, and only then given its
  // own: a sweep never sees the folder unlocked.
  const std::string making = path + ".new";
  if (mkdir(making.c_str(), 0700) != 0) return -1;
  // The umask may have taken bits away, never added any: the owner needs all three.
  chmod(making.c_str(), 0700);
  // Without O_CLOEXEC: the browser inherits the lock and holds it while it runs.
  const int fd = open(making.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd >= 0 && Lock(fd) && renameat2(AT_FDCWD, making.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
    return fd;
  if (fd >= 0) close(fd);
  rmdir(making.c_str());
  return -1;
}

std::vector<std::string> EntriesWithPrefix(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  DIR* entries = opendir(folder.c_str());
  if (entries == nullptr) return names;
  while (const dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0) names.push_back(name);
  }
  closedir(entries);
  return names;
}

void RemoveUnlockedFolder(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return;
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid()) return;
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  // Held by its launcher or by a browser that outlived it: in use.
  if (Lock(fd)) RemoveTree(path);
  close(fd);
}

void RemoveTree(const std::string& path) {
  // A browser helper that is still ending may write one more file while the
  // tree goes: a second pass takes that too.
  for (int pass = 0; pass < 3; ++pass) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    if (!error) return;
  }
}
