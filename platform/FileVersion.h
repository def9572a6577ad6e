// What tells one version of a file's content on disk from another: which
// file it is, its size and when it was last written. An entity tag is made of
// it. Each backend implements it: posix/os/Files.cpp, win32/FileVersion.cpp.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>

struct FileVersion {
  // The device and inode (POSIX), the volume serial number and file index
  // (Windows): a file replaced by another, even a copy, has another.
  uint64_t volume = 0;
  uint64_t index = 0;
  int64_t size = 0;
  // The last write, to the system's own precision: nanoseconds since 1970
  // (POSIX), 100-ns intervals since 1601 (Windows). Only compared, never read
  // as a date.
  int64_t written = 0;
  // The same time as a file time, for the rules that go by dates.
  FILETIME writtenTime = {};
};

// The open file's version, as of when the handle was opened (POSIX) or now
// (Windows); FALSE when the system cannot tell.
BOOL GetFileVersion(HANDLE file, FileVersion& version);
