// The hexadecimal scan of URL escapes, the same on every system: Windows'
// swscanf would pull in the run-time library's wide scanner, which imports
// iswctype, a call XP's msvcrt.dll does not export.
#include "platform/WinApi.h"

namespace {

bool IsScanWhiteSpace(WCHAR c) { return (c >= 9 && c <= 13) || c == 32; }

int HexDigit(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// A width of 0 or less sets no limit. The number is the longest beginning of
// the field that forms one, so a "0x" with no hexadecimal digit after it is
// the number 0 (its '0' was read as a digit) rather than no number: the
// formatted scan of the C library behaves so, and it keeps "0x" and "0" alike.
int ScanHex(LPCWSTR text, int width, UINT* value) {
  if (text == nullptr || value == nullptr) return 0;
  size_t i = 0;
  while (IsScanWhiteSpace(text[i])) ++i;
  long long room = width > 0 ? width : -1;
  auto canRead = [&room]() { return room != 0; };
  auto consume = [&room, &i]() {
    ++i;
    if (room > 0) --room;
  };
  bool negative = false;
  if (canRead() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    consume();
  }
  bool haveDigit = false;
  UINT number = 0;
  if (canRead() && text[i] == u'0') {
    haveDigit = true;
    consume();
    if (canRead() && (text[i] == u'x' || text[i] == u'X')) consume();
  }
  while (canRead() && HexDigit(text[i]) >= 0) {
    number = number * 16u + static_cast<UINT>(HexDigit(text[i]));
    haveDigit = true;
    consume();
  }
  if (!haveDigit) return 0;
  *value = negative ? 0u - number : number;
  return 1;
}
