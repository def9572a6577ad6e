#include "platform/MemoryBlock.h"

#include "platform/WinApi.h"

// "Allocating Virtual Memory" (Microsoft Learn): committed pages are
// initialized and given physical memory only at the first read or write of
// each, and read as zeros. Populate asks nothing of Windows: the pages come
// as touched, as they did from the heap.
CMemoryBlock::CMemoryBlock(size_t size) {
  if (size == 0) return;
  void* data = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (data == nullptr) return;
  m_data = static_cast<BYTE*>(data);
  m_size = size;
}

CMemoryBlock::~CMemoryBlock() {
  if (m_data != nullptr) VirtualFree(m_data, 0, MEM_RELEASE);
}

void CMemoryBlock::Populate(size_t offset, size_t count) {
  static_cast<void>(offset);
  static_cast<void>(count);
}
