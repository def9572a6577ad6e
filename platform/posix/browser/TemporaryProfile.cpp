#include "platform/posix/browser/TemporaryProfile.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <cstdio>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kPrefix[] = "velmar-profile-";

bool IsFolder(const char* path) {
  struct stat info;
  return path != nullptr && path[0] == '/' && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The pid in the name when it is a profile folder's name
// ("velmar-profile-<pid>-<hex>"), else 0. The pid only keeps names apart: in
// another PID namespace, or once reused, it says nothing of the owner.
pid_t OwnerOf(const std::string& name) {
  // sizeof counts the closing zero of the literal, which no file name contains.
  const size_t prefix = sizeof kPrefix - 1;
  if (name.compare(0, prefix, kPrefix) != 0) return 0;
  const size_t dash = name.find('-', prefix);
  // Nine digits at most keep the sum below within 32 bits. "velmar-profile-123-ab" gives 123.
  if (dash == std::string::npos || dash == prefix || dash - prefix > 9 || dash + 1 == name.size()) return 0;
  pid_t pid = 0;
  for (size_t k = prefix; k < dash; ++k) {
    if (name[k] < '0' || name[k] > '9') return 0;
    pid = pid * 10 + (name[k] - '0');
  }
  for (size_t k = dash + 1; k < name.size(); ++k)
    if (!std::isxdigit(static_cast<unsigned char>(name[k]))) return 0;
  return pid;
}

// Takes the folder's lock without waiting; TRUE when this descriptor now
// holds it.
bool Lock(int folderFd) {
  int result;
  while ((result = flock(folderFd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return result == 0;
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

struct OwnProfile {
  std::mutex lock;
  std::string path;
  int lockFd = -1;
};

// Built on first use, and the language makes that construction happen once even when threads race
// for it.
OwnProfile& TheOwnProfile() {
  static OwnProfile profile;
  return profile;
}

}  // namespace

std::string ProfileParent(const char* runtimeDir, const char* tempDir) {
  if (IsFolder(runtimeDir)) return runtimeDir;
  if (IsFolder(tempDir)) return tempDir;
  return "/tmp";
}

std::string ProcessProfileParent() { return ProfileParent(std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR")); }

std::string NewProfilePath(const std::string& parent, pid_t owner) {
  std::random_device random;
  // Each call gives 32 random bits; the twelve hex digits of the tag use the low 48 of the 64.
  const unsigned long long value = (static_cast<unsigned long long>(random()) << 32) | random();
  static const char kHex[] = "0123456789abcdef";
  std::string tag;
  for (int k = 0; k < 12; ++k) tag += kHex[(value >> (4 * k)) & 0xF];
  std::string base = parent;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + (base == "/" ? "" : "/") + kPrefix + std::to_string(owner) + "-" + tag;
}

int CreateLockedProfileFolder(const std::string& path) {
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

void RemoveStaleProfiles(const std::string& parent) {
  DIR* folder = opendir(parent.c_str());
  if (folder == nullptr) return;
  const uid_t user = getuid();
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (OwnerOf(name) <= 0) continue;
    struct stat info;
    if (fstatat(dirfd(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(info.st_mode) || info.st_uid != user) continue;
    const int fd = openat(dirfd(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // Held by its launcher or by a browser that outlived it: in use.
    if (Lock(fd)) RemoveTree(parent + "/" + name);
    close(fd);
  }
  closedir(folder);
}

void KeepOwnProfile(const std::string& path, int lockFd) {
  OwnProfile& own = TheOwnProfile();
  std::lock_guard<std::mutex> lock(own.lock);
  own.path = path;
  own.lockFd = lockFd;
}

void RemoveOwnProfile() {
  OwnProfile& own = TheOwnProfile();
  std::lock_guard<std::mutex> lock(own.lock);
  if (own.path.empty()) return;
  RemoveTree(own.path);
  own.path.clear();
  // Once the folder is gone: until then no sweep may take it.
  if (own.lockFd >= 0) close(own.lockFd);
  own.lockFd = -1;
}
