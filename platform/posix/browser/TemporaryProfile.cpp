/*
 * Names, creates and removes the temporary browser profile folders. The owner's pid is part of the
 * folder name, which lets a later process recognize folders whose owner is gone:
 * RemoveStaleProfiles reads the pid back and deletes only those. The profile of this process is
 * remembered under a mutex by KeepOwnProfile, and RemoveOwnProfile deletes it and forgets it.
 */
#include "platform/posix/browser/TemporaryProfile.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kPrefix[] = "velmar-profile-";

bool IsFolder(const char* path) {
  struct stat info;
  return path != nullptr && path[0] == '/' && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// The owner's pid when name is a profile folder's name
// ("velmar-profile-<pid>-<hex>"), else 0.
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

// Signal 0 delivers nothing and only checks the pid. EPERM means that the process exists but
// belongs to another user.
bool ProcessExists(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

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

bool CreateProfileFolder(const std::string& path) {
  // mkdir fails if anything exists at the path, so success means that the folder is new.
  if (mkdir(path.c_str(), 0700) != 0) return false;
  // The umask may have taken bits away, never added any: the owner needs all three.
  chmod(path.c_str(), 0700);
  return true;
}

void RemoveStaleProfiles(const std::string& parent) {
  DIR* folder = opendir(parent.c_str());
  if (folder == nullptr) return;
  const uid_t user = getuid();
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    const pid_t owner = OwnerOf(name);
    // The test for 0 must come first, since kill with pid 0 addresses the caller's own process
    // group.
    if (owner <= 0 || ProcessExists(owner)) continue;
    struct stat info;
    // Looks at the entry itself, not at what a link points to, so a symbolic link fails the folder
    // test below.
    if (fstatat(dirfd(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(info.st_mode) || info.st_uid != user) continue;
    RemoveTree(parent + "/" + name);
  }
  closedir(folder);
}

void KeepOwnProfile(const std::string& path) {
  OwnProfile& own = TheOwnProfile();
  std::lock_guard<std::mutex> lock(own.lock);
  own.path = path;
}

void RemoveOwnProfile() {
  OwnProfile& own = TheOwnProfile();
  std::lock_guard<std::mutex> lock(own.lock);
  // An empty path means there is nothing to remove, so a repeated call has no effect.
  if (own.path.empty()) return;
  RemoveTree(own.path);
  own.path.clear();
}
