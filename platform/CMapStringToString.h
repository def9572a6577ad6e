// The framework's hash map from string to string. The block size only tunes
// the framework's allocation; it is kept so callers read as they were written.
#pragma once

#include "platform/CString.h"

#include <unordered_map>
#include <utility>

class CMapStringToString {
 public:
  explicit CMapStringToString(int nBlockSize = 10) { m_map.reserve(static_cast<size_t>(nBlockSize)); }

  // Maps key to value, replacing an earlier value.
  void SetAt(const CString& key, const CString& value) { m_map[key] = value; }
  // The same with texts the caller no longer needs, which move in uncopied.
  void SetAt(CString&& key, CString&& value) { m_map.insert_or_assign(std::move(key), std::move(value)); }
  // TRUE and the value when key is present.
  BOOL Lookup(const CString& key, CString& value) const {
    auto it = m_map.find(key);
    if (it == m_map.end()) return FALSE;
    value = it->second;
    return TRUE;
  }
  // The value stored for key, where the map keeps it; null when absent.
  const CString* Find(CString::View key) const {
    auto it = m_map.find(key);
    return it == m_map.end() ? nullptr : &it->second;
  }
  int GetCount() const { return static_cast<int>(m_map.size()); }
  BOOL IsEmpty() const { return m_map.empty(); }
  void RemoveAll() { m_map.clear(); }
  template <typename F>
  void ForEach(F f) const {
    for (const auto& [key, value] : m_map) f(key, value);
  }

 private:
  std::unordered_map<CString, CString, CStringHash, CStringEqual> m_map;
};
