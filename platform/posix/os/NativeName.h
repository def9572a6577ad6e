// A file name in the file system's form (UTF-8), made once per file call.
// Request paths are short and ASCII: those are copied unit by unit into the
// name's own buffer, with no allocation; any other goes through the text
// conversion. Used by the file calls (Files.cpp) alone.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <string>
#include <string_view>

class NativeName {
 public:
  // name may be null; it is read, not kept.
  explicit NativeName(LPCWSTR name);
  NativeName(const NativeName&) = delete;
  NativeName& operator=(const NativeName&) = delete;

  // False for a missing or empty name, which names no file.
  bool Valid() const { return m_size > 0; }
  // Zero-terminated, valid while the name lives.
  const char* CStr() const { return m_text; }
  std::string_view View() const { return std::string_view(m_text, m_size); }

 private:
  // Room for the paths the server asks about (MAX_PATH characters at most)
  // and more.
  static constexpr size_t kShortSize = 512;
  char m_short[kShortSize];
  std::string m_long;  // the name when it does not fit m_short or is not ASCII
  const char* m_text = "";
  size_t m_size = 0;
};
