#include "platform/WinApi.h"

#include <algorithm>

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
  if (lpBuffer == nullptr || cchBufferMax <= 0) return 0;
  for (const Entry& e : kEntries) {
    if (e.id != uID) continue;
    int n = 0;
    while (e.text[n] != 0 && n < cchBufferMax - 1) {
      lpBuffer[n] = e.text[n];
      ++n;
    }
    lpBuffer[n] = 0;
    return n;
  }
  lpBuffer[0] = 0;
  return 0;
}
