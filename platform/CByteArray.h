// The framework's growable byte array. Its size is its element count; new
// elements are left unset, to be written before they are read: the output
// buffer grows by whole pieces that a file is read into, and zeroing them
// first would cost a pass over every piece; removing from the front shrinks it.
#pragma once

#include "platform/WinTypes.h"

#include <algorithm>
#include <vector>

class CByteArray {
 public:
  int GetSize() const { return static_cast<int>(m_data.size()); }
  BOOL IsEmpty() const { return m_data.empty(); }
  // Grows with unset bytes or cuts to newSize; keeps the storage when shrinking.
  void SetSize(int newSize) { m_data.resize(static_cast<size_t>(newSize < 0 ? 0 : newSize)); }
  // Size 0 with the storage released.
  void RemoveAll() { std::vector<Byte>().swap(m_data); }
  void RemoveAt(int index, int count = 1) {
    m_data.erase(m_data.begin() + index, m_data.begin() + index + count);
  }
  BYTE* GetData() { return reinterpret_cast<BYTE*>(m_data.data()); }
  const BYTE* GetData() const { return reinterpret_cast<const BYTE*>(m_data.data()); }
  BYTE& operator[](int index) { return GetData()[index]; }
  BYTE operator[](int index) const { return GetData()[index]; }
  void Append(const BYTE* bytes, int count) {
    const size_t at = m_data.size();
    m_data.resize(at + static_cast<size_t>(count));
    std::copy(bytes, bytes + count, GetData() + at);
  }

 private:
  // A byte whose construction writes nothing, so growth leaves it unset.
  struct Byte {
    Byte() {}
    BYTE value;
  };
  static_assert(sizeof(Byte) == 1);
  std::vector<Byte> m_data;
};
