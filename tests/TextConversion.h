// Bytes and UTF-8 as the system's 16-bit text and back, for tests and fuzz
// targets: received lines, paths, expected texts and readable failure messages.
#pragma once

#include "platform/CString.h"
#include "platform/WinApi.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace test_text {

// Every byte as the character of the same value, as the connection frames lines.
inline CString Bytes(std::string_view bytes) {
  CString text;
  for (unsigned char c : bytes) text += static_cast<WCHAR>(c);
  return text;
}

inline CString Bytes(const uint8_t* data, size_t size) {
  return Bytes(std::string_view(reinterpret_cast<const char*>(data), size));
}

inline CString Wide(const std::string& utf8) {
  std::u16string out(utf8.size() + 1, u'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), static_cast<int>(out.size()));
  return CString(out.c_str(), n > 0 ? n - 1 : 0);
}

inline std::string Narrow(const CString& text) {
  if (text.IsEmpty()) return std::string();
  std::string out(static_cast<size_t>(text.GetLength()) * 3, '\0');
  int n = WideCharToMultiByte(CP_UTF8, 0, text, text.GetLength(), out.data(), static_cast<int>(out.size()), nullptr,
                              nullptr);
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  return out;
}

}  // namespace test_text
