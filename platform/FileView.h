// A read-only view of a whole open file's bytes, mapped rather than read:
// for a caller that looks once at many scattered places of a file (an
// archive's directory and its local headers at start), which then costs
// neither a copy nor a buffer of its own. The view lives as long as the
// object, which unmaps it; the file's handle stays the caller's and may be
// closed first. Each backend implements it: posix/os/FileView.cpp (mmap),
// win32/FileView.cpp (a file mapping).
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>

class CFileView {
 public:
  // Maps size bytes of file (from CreateFileW, open for reading) from its
  // start. Data() is null when they cannot be mapped (an empty file, or no
  // room for them in the address space): the caller reads them instead.
  CFileView(HANDLE file, uint64_t size);
  ~CFileView();
  CFileView(const CFileView&) = delete;
  CFileView& operator=(const CFileView&) = delete;

  const BYTE* Data() const { return m_data; }
  uint64_t Size() const { return m_size; }

 private:
  const BYTE* m_data = nullptr;
  uint64_t m_size = 0;
};
