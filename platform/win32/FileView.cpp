#include "platform/FileView.h"

#include "platform/WinApi.h"

#include <limits>

// "CreateFileMappingW function" and "MapViewOfFile function" (Microsoft
// Learn): a view of the whole file (sizes 0 map all of it) stays valid after
// the mapping object's handle is closed, until UnmapViewOfFile. A file of 0
// bytes cannot be mapped.
CFileView::CFileView(HANDLE file, uint64_t size) {
  if (size == 0 || size > std::numeric_limits<SIZE_T>::max()) return;
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (mapping == nullptr) return;
  void* data = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size));
  CloseHandle(mapping);
  if (data == nullptr) return;
  m_data = static_cast<const BYTE*>(data);
  m_size = size;
}

CFileView::~CFileView() {
  if (m_data != nullptr) UnmapViewOfFile(m_data);
}
