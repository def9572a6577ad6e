// What a file handle stands for in the POSIX backend: an open descriptor of
// its own, closed when the handle is closed.
#pragma once

#include "platform/posix/os/KernelObject.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

// Files are only ever opened for reading without write sharing, under which
// Windows lets no one write them while they are open: so the status taken at
// open stands for the file's size and times as long as the handle lives.
struct FileObject : KernelObject {
  static constexpr Kind kKind = Kind::kFile;
  // Takes over the descriptor, opened on the file name path.
  FileObject(int descriptor, const struct stat& status, std::string_view path, bool hidden)
      : KernelObject(kKind), fd(descriptor), info(status), name(path), hiddenName(hidden) {}
  ~FileObject() override;
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  int fd;
  struct stat info;
  int64_t offset = 0;  // where the next read starts; moving it costs no call
  // The name it was opened on, as given, and whether that name has the
  // hidden attribute: what StillSameFile looks up again.
  std::string name;
  bool hiddenName;
};
