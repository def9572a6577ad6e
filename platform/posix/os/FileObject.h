// What a file handle stands for in the POSIX backend: an open descriptor,
// closed when the handle is closed unless the thread keeps the file open for
// later requests (OpenFiles.h).
#pragma once

#include "platform/posix/os/KernelObject.h"
#include "platform/posix/os/OpenFiles.h"

#include <sys/stat.h>

#include <cstdint>
#include <utility>

// Files are only ever opened for reading with read sharing alone, under which
// Windows lets no one write them while they are open: so the status taken at
// open stands for the file's size and times as long as the handle lives.
struct FileObject : KernelObject {
  FileObject(Descriptor shared, const struct stat& status)
      : descriptor(std::move(shared)), fd(descriptor->fd()), info(status) {}
  ~FileObject() override;
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  Descriptor descriptor;
  int fd;              // the descriptor's; reads give their position, so it may be shared
  struct stat info;
  int64_t offset = 0;  // where the next read starts
};
