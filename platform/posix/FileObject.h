// What a file handle stands for in the POSIX backend: an open descriptor,
// closed when the handle is closed.
#pragma once

#include "platform/posix/KernelObject.h"

struct FileObject : KernelObject {
  explicit FileObject(int descriptor) : fd(descriptor) {}
  ~FileObject() override;
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  int fd;
};
