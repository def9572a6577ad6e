// UTF-8 and the system's 16-bit text, for tests and fuzz targets: paths,
// expected texts and readable failure messages.
#pragma once

#include "platform/CString.h"
#include "platform/WinApi.h"

#include <string>

namespace test_text {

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
