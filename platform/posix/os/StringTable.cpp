#include "platform/WinApi.h"

#include <algorithm>
#include <string>

namespace {
struct Entry {
  UINT id;
  const char16_t* text;
};
// Built from res/velmar.rc at build time.
constexpr Entry kEntries[] = {
#include "StringTable.inc"
};
}  // namespace

int LoadStringW(HINSTANCE, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (lpBuffer == nullptr || cchBufferMax < 0) return 0;
  for (const Entry& e : kEntries) {
    if (e.id != uID) continue;
    if (cchBufferMax == 0) {
      // As on Windows: the entry itself, read-only and not terminated.
      *reinterpret_cast<LPCWSTR*>(lpBuffer) = e.text;
      return static_cast<int>(std::char_traits<char16_t>::length(e.text));
    }
    int n = 0;
    while (e.text[n] != 0 && n < cchBufferMax - 1) {
      lpBuffer[n] = e.text[n];
      ++n;
    }
    lpBuffer[n] = 0;
    return n;
  }
  if (cchBufferMax > 0) lpBuffer[0] = 0;
  return 0;
}
