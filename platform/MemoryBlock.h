// Zeroed, writable memory of its own pages, for a caller that fills much of
// it at once (the archive index at start, its entries and names): Populate
// asks for the pages of a part ahead of the writes, in one call instead of
// one page fault each as they are first touched. The block lives as long as
// the object, which gives it back. Each backend implements it:
// posix/os/MemoryBlock.cpp, win32/MemoryBlock.cpp.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <utility>

class CMemoryBlock {
 public:
  CMemoryBlock() = default;
  // size bytes, all 0; Data() is null when size is 0 or there is no room for
  // them.
  explicit CMemoryBlock(size_t size);
  ~CMemoryBlock();
  CMemoryBlock(const CMemoryBlock&) = delete;
  CMemoryBlock& operator=(const CMemoryBlock&) = delete;
  // The block moves whole; the one moved over is given back when other goes.
  CMemoryBlock(CMemoryBlock&& other) noexcept
      : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}
  CMemoryBlock& operator=(CMemoryBlock&& other) noexcept {
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    return *this;
  }

  BYTE* Data() const { return m_data; }
  size_t Size() const { return m_size; }

  // The pages that hold count bytes from offset (clipped to the block) are
  // given now, which only saves time: where the system declines, they come
  // as they are touched, as without it.
  void Populate(size_t offset, size_t count);

 private:
  BYTE* m_data = nullptr;
  size_t m_size = 0;
};
