/*
 * Answers a file's attribute query by opening the file, then hands that descriptor to the open
 * that follows. QueryFile looks in the thread's list of open files first and opens the path only
 * when no unchanged entry is there; a regular file then sits both in the list and in the single
 * kept slot, which TakeKeptFile empties. List, slot and handles share ownership, so dropping an
 * entry closes the file only when nothing else holds it.
 */
#include "platform/posix/os/OpenFiles.h"

#include "platform/SteadyClock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

// Enough for the files of a page; each costs one descriptor while kept.
constexpr size_t kMaxOpenFiles = 16;

struct OpenFile {
  std::string path;
  Descriptor descriptor;
  struct stat info;
  int64_t lastUseMs;  // steady clock
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Per thread, like the queries and opens that use them, so nothing is locked.
struct ThreadFiles {
  std::vector<OpenFile> open;
  std::string keptPath;
  Descriptor kept;
  struct stat keptInfo {};

  OpenFile* Find(const std::string& path) {
    for (OpenFile& file : open)
      if (file.path == path) return &file;
    return nullptr;
  }
  // Fills the gap with the last entry, so the order is lost and pointers from Find no longer hold.
  void Drop(OpenFile* file) {
    *file = std::move(open.back());
    open.pop_back();
  }
  void Add(const std::string& path, const Descriptor& descriptor, const struct stat& info) {
    if (open.size() >= kMaxOpenFiles) {
      OpenFile* oldest = &open.front();
      for (OpenFile& file : open)
        if (file.lastUseMs < oldest->lastUseMs) oldest = &file;
      Drop(oldest);
    }
    open.push_back({path, descriptor, info, SteadyMs()});
  }
  void Keep(const std::string& path, const Descriptor& descriptor, const struct stat& info) {
    keptPath = path;
    kept = descriptor;
    keptInfo = info;
  }
};

thread_local ThreadFiles t_files;

}  // namespace

SharedDescriptor::~SharedDescriptor() { close(m_fd); }

int OpenForReading(const std::string& native) {
  int fd = -1;
  do {
    fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

FileQuery QueryFile(const std::string& native, struct stat& info) {
  ReleaseKeptFile();
  if (OpenFile* file = t_files.Find(native)) {
    if (stat(native.c_str(), &info) != 0) {
      // Drop may close the descriptor, which can change errno, and the caller reads the reason
      // from it.
      const int error = errno;
      t_files.Drop(file);
      errno = error;
      return FileQuery::Failed;
    }
    if (S_ISREG(info.st_mode) && SameFile(file->info, info)) {
      file->lastUseMs = SteadyMs();
      t_files.Keep(native, file->descriptor, info);
      return FileQuery::Answered;
    }
    // The name now stands for another or a changed file; a regular one is opened anew below.
    t_files.Drop(file);
    if (!S_ISREG(info.st_mode)) return FileQuery::Answered;
  }
  int fd = OpenForReading(native);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && !t_files.open.empty()) {
    // The files kept open must not take a descriptor a request needs.
    CloseOpenFiles();
    fd = OpenForReading(native);
  }
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileQuery::Failed : FileQuery::AskTheLookup;
  // Asks the descriptor, not the path, so the status belongs to the very file that was opened,
  // even if the name is replaced meanwhile.
  if (fstat(fd, &info) != 0) {
    close(fd);
    return FileQuery::AskTheLookup;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return FileQuery::Answered;
  }
  const Descriptor descriptor = std::make_shared<SharedDescriptor>(fd);
  t_files.Add(native, descriptor, info);
  t_files.Keep(native, descriptor, info);
  return FileQuery::Answered;
}

Descriptor TakeKeptFile(const std::string& native, struct stat& info) {
  Descriptor taken;
  if (t_files.kept && t_files.keptPath == native) {
    taken = std::move(t_files.kept);
    info = t_files.keptInfo;
  }
  ReleaseKeptFile();
  return taken;
}

int64_t ExpireOpenFiles(int64_t nowMs) {
  int64_t next = -1;
  for (size_t k = 0; k < t_files.open.size();) {
    const int64_t due = t_files.open[k].lastUseMs + kOpenFileIdleMs;
    if (due <= nowMs) {
      // Drop moves the last entry to k, so k stays to examine it next. With files last used at
      // 5000 and 5400 and nowMs 6000, the first goes and 6400 is returned.
      t_files.Drop(&t_files.open[k]);
      continue;
    }
    if (next < 0 || due < next) next = due;
    ++k;
  }
  return next;
}

void CloseOpenFiles() { t_files.open.clear(); }

void ReleaseKeptFile() { t_files.kept.reset(); }
