// The bytes of a request's lines, read where they arrived. Each byte is the
// character of its value (0 to 255); the system's text is made of them only
// where the request keeps it.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

#include <string_view>

using ReceivedText = std::string_view;

inline WCHAR CharOf(char byte) { return static_cast<WCHAR>(static_cast<unsigned char>(byte)); }

// The bytes' characters as the system's text, in one pass.
inline CString::Text Widened(ReceivedText bytes) {
  const auto* first = reinterpret_cast<const unsigned char*>(bytes.data());
  return CString::Text(first, first + bytes.size());
}
