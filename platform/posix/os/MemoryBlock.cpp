#include "platform/MemoryBlock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

// Anonymous and private: its pages are fresh zeros, each given on the first
// touch unless populated before.
CMemoryBlock::CMemoryBlock(size_t size) {
  if (size == 0) return;
  void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) return;
  m_data = static_cast<BYTE*>(data);
  m_size = size;
}

CMemoryBlock::~CMemoryBlock() {
  if (m_data != nullptr) munmap(m_data, m_size);
}

void CMemoryBlock::Populate(size_t offset, size_t count) {
#ifdef MADV_POPULATE_WRITE
  if (m_data == nullptr || offset >= m_size) return;
  count = std::min(count, m_size - offset);
  // Whole pages, the last one as far as the mapping's end: the mapping
  // holds whole pages. A kernel before 5.14 refuses the advice (EINVAL).
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(m_data + offset) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(m_data + offset + count);
  madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  static_cast<void>(offset);
  static_cast<void>(count);
#endif
}
