// Text conversion, comparison and hexadecimal scanning. Every byte text of
// this platform (file names, the working folder, URLs, output) is UTF-8, so
// the ANSI code pages are UTF-8 too.
#include "platform/AsciiFold.h"
#include "platform/WinApi.h"
#include "platform/posix/os/KernelObject.h"

#include <cstddef>

namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr char kDefaultChar = '?';

bool IsUtf8CodePage(UINT codePage) { return codePage == CP_UTF8 || codePage == CP_ACP || codePage == CP_THREAD_ACP; }

// Collects output units, counting all of them but storing only while there is
// room; a query (no room given) just counts.
template <typename Unit>
class Output {
 public:
  Output(Unit* buffer, int room) : m_buffer(buffer), m_room(room) {}
  void Put(Unit u) {
    if (m_count < m_room) m_buffer[m_count] = u;
    ++m_count;
  }
  int Count() const { return m_count; }

 private:
  Unit* m_buffer;
  int m_room;
  int m_count = 0;
};

// The range the byte after `lead` must fall into, for the continuation at
// position `index` (1-based) of its sequence. Narrowing the first
// continuation after E0, ED, F0 and F4 is what keeps overlong forms,
// surrogates and values past U+10FFFF from ever being decoded.
void ContinuationRange(unsigned char lead, int index, unsigned char& low, unsigned char& high) {
  low = 0x80;
  high = 0xBF;
  if (index != 1) return;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
}

// Number of continuation bytes a lead byte announces; -1 for a byte that can
// never start a sequence (a continuation byte, C0, C1, F5 to FF).
int ContinuationCount(unsigned char lead) {
  if (lead < 0x80) return 0;
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return -1;
}

// Strict UTF-8 decoding. An ill-formed sequence becomes one U+FFFD for its
// longest valid beginning (or for the single byte that cannot begin one), and
// decoding resumes at the first byte that broke it, so an ASCII byte is only
// ever produced by itself.
int DecodeUtf8(const unsigned char* in, size_t length, Output<WCHAR>& out) {
  size_t i = 0;
  while (i < length) {
    unsigned char lead = in[i];
    int more = ContinuationCount(lead);
    if (more == 0) {
      out.Put(lead);
      ++i;
      continue;
    }
    if (more < 0) {
      out.Put(kReplacement);
      ++i;
      continue;
    }
    char32_t value = lead & (0x3F >> more);
    size_t next = i + 1;
    int taken = 0;
    while (taken < more && next < length) {
      unsigned char low = 0;
      unsigned char high = 0;
      ContinuationRange(lead, taken + 1, low, high);
      if (in[next] < low || in[next] > high) break;
      value = (value << 6) | (in[next] & 0x3F);
      ++next;
      ++taken;
    }
    i = next;
    if (taken < more) {
      out.Put(kReplacement);
    } else if (value >= 0x10000) {
      value -= 0x10000;
      out.Put(static_cast<WCHAR>(0xD800 + (value >> 10)));
      out.Put(static_cast<WCHAR>(0xDC00 + (value & 0x3FF)));
    } else {
      out.Put(static_cast<WCHAR>(value));
    }
  }
  return out.Count();
}

// UTF-8 encoding; a surrogate without its partner has no encoding and becomes
// the default character.
int EncodeUtf8(const WCHAR* in, size_t length, char defaultChar, bool& usedDefault, Output<char>& out) {
  for (size_t i = 0; i < length; ++i) {
    char32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      out.Put(defaultChar);
      usedDefault = true;
      continue;
    }
    if (c < 0x80) {
      out.Put(static_cast<char>(c));
    } else if (c < 0x800) {
      out.Put(static_cast<char>(0xC0 | (c >> 6)));
      out.Put(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.Put(static_cast<char>(0xE0 | (c >> 12)));
      out.Put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.Put(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.Put(static_cast<char>(0xF0 | (c >> 18)));
      out.Put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.Put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.Put(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out.Count();
}

// The result of a conversion: the count, or 0 with the Windows error when the
// caller's room (when given) was too small.
int Finish(int needed, int room) {
  if (room != 0 && needed > room) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return needed;
}

}  // namespace

int MultiByteToWideChar(UINT CodePage, DWORD, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
  if (!IsUtf8CodePage(CodePage) || lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 ||
      cchWideChar < 0 || (cchWideChar > 0 && lpWideCharStr == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length = 0;
  if (cbMultiByte == -1) {
    while (lpMultiByteStr[length] != 0) ++length;
    ++length;
  } else {
    length = static_cast<size_t>(cbMultiByte);
  }
  Output<WCHAR> out(lpWideCharStr, cchWideChar);
  return Finish(DecodeUtf8(reinterpret_cast<const unsigned char*>(lpMultiByteStr), length, out), cchWideChar);
}

int WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar) {
  if (!IsUtf8CodePage(CodePage) || lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 ||
      cbMultiByte < 0 || (cbMultiByte > 0 && lpMultiByteStr == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length = 0;
  if (cchWideChar == -1) {
    while (lpWideCharStr[length] != 0) ++length;
    ++length;
  } else {
    length = static_cast<size_t>(cchWideChar);
  }
  bool usedDefault = false;
  char defaultChar = (lpDefaultChar != nullptr && lpDefaultChar[0] != 0) ? lpDefaultChar[0] : kDefaultChar;
  Output<char> out(lpMultiByteStr, cbMultiByte);
  int needed = EncodeUtf8(lpWideCharStr, length, defaultChar, usedDefault, out);
  if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  return Finish(needed, cbMultiByte);
}

int _wcsicmp(LPCWSTR a, LPCWSTR b) {
  constexpr int kCompareError = 0x7FFFFFFF;
  if (a == nullptr || b == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kCompareError;
  }
  for (size_t i = 0;; ++i) {
    int ca = AsciiLower(a[i]);
    int cb = AsciiLower(b[i]);
    if (ca != cb || ca == 0) return ca - cb;
  }
}

