#include "platform/FileView.h"

#include "platform/posix/os/FileObject.h"

#include <sys/mman.h>

#include <limits>

CFileView::CFileView(HANDLE file, uint64_t size) {
  const FileObject* source = HandleAs<FileObject>(file);
  if (source == nullptr || size == 0 || size > std::numeric_limits<size_t>::max()) return;
  // Shared and read-only: the pages are the page cache's own.
  void* data = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, source->fd, 0);
  if (data == MAP_FAILED) return;
  m_data = static_cast<const BYTE*>(data);
  m_size = size;
}

CFileView::~CFileView() {
  if (m_data != nullptr) munmap(const_cast<BYTE*>(m_data), static_cast<size_t>(m_size));
}
