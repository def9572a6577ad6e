// The framework's growable byte array. Its size is its element count; new
// elements are zero; removing from the front shrinks it.
#pragma once

#include "platform/WinTypes.h"

#include <vector>

class CByteArray {
 public:
  int GetSize() const { return static_cast<int>(m_data.size()); }
  BOOL IsEmpty() const { return m_data.empty(); }
  // Grows with zeros or cuts to newSize; keeps the storage when shrinking.
  void SetSize(int newSize) { m_data.resize(static_cast<size_t>(newSize < 0 ? 0 : newSize)); }
  // Size 0 with the storage released.
  void RemoveAll() { std::vector<BYTE>().swap(m_data); }
  void RemoveAt(int index, int count = 1) {
    m_data.erase(m_data.begin() + index, m_data.begin() + index + count);
  }
  BYTE* GetData() { return m_data.data(); }
  const BYTE* GetData() const { return m_data.data(); }
  BYTE& operator[](int index) { return m_data[static_cast<size_t>(index)]; }
  BYTE operator[](int index) const { return m_data[static_cast<size_t>(index)]; }
  void Append(const BYTE* bytes, int count) { m_data.insert(m_data.end(), bytes, bytes + count); }

 private:
  std::vector<BYTE> m_data;
};
