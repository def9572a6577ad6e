#include "platform/WinApi.h"

#include <string_view>

namespace {
struct Entry {
  UINT id;
  // Its length known as the code is built.
  std::u16string_view text;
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
      *reinterpret_cast<LPCWSTR*>(lpBuffer) = e.text.data();
      return static_cast<int>(e.text.size());
    }
    int n = 0;
    while (static_cast<size_t>(n) < e.text.size() && n < cchBufferMax - 1) {
      lpBuffer[n] = e.text[n];
      ++n;
    }
    lpBuffer[n] = 0;
    return n;
  }
  if (cchBufferMax > 0) lpBuffer[0] = 0;
  return 0;
}
