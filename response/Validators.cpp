#include "response/Validators.h"

#include "platform/WinApi.h"
#include "request/HttpDate.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

bool IsBlank(WCHAR c) { return c == TEXT(' ') || c == TEXT('\t'); }

CString::View Trimmed(CString::View text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The quoted part of a tag, without W/.
CString::View Opaque(CString::View tag) { return tag.substr(0, 2) == CString::View(TEXT("W/")) ? tag.substr(2) : tag; }

constexpr WCHAR kHexDigits[] = TEXT("0123456789abcdef");

// The two hexadecimal digits of every byte's value, so that a tag's numbers
// are written a byte, not a digit, at a time.
struct HexPair {
  WCHAR digits[2];
};
constexpr auto kHexPairs = [] {
  std::array<HexPair, 256> pairs{};
  for (size_t byte = 0; byte < pairs.size(); ++byte) pairs[byte] = {{kHexDigits[byte >> 4], kHexDigits[byte & 0xF]}};
  return pairs;
}();

}  // namespace

bool IsStrongValidator(const FILETIME& written) {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  const auto units = [](const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  };
  constexpr int64_t kSecond = 10'000'000;  // file-time units of 100 ns
  return units(now) - units(written) >= kSecond;
}

BOOL FileChangedSince(const FILETIME& written, int64_t since) {
  int64_t time = 0;
  if (!FileTimeToTimeValue(written, time)) return TRUE;
  return time > since || !IsStrongValidator(written) ? TRUE : FALSE;
}

void EntityTag::Open(const FILETIME& written) {
  if (!IsStrongValidator(written)) {
    Put(TEXT('W'));
    Put(TEXT('/'));
  }
  Put(TEXT('"'));
}

// The low bytes two digits at a time, then an odd count's first digit.
void EntityTag::Hex(uint64_t value) {
  const size_t digits = value == 0 ? 1 : static_cast<size_t>(67 - std::countl_zero(value)) / 4;
  WCHAR* at = m_text + m_length + digits;
  for (size_t k = digits / 2; k > 0; --k, value >>= 8) {
    at -= 2;
    std::memcpy(at, kHexPairs[value & 0xFF].digits, sizeof(HexPair));
  }
  if (digits % 2 != 0) *--at = kHexDigits[value];
  m_length += digits;
}

void EntityTag::Close(LPCWSTR coding) {
  if (coding != nullptr) {
    Put(TEXT('-'));
    for (LPCWSTR c = coding; *c != 0; ++c) Put(*c);  // "gzip" or "br"
  }
  Put(TEXT('"'));
}

EntityTag::EntityTag(const FileVersion& version, LPCWSTR coding) {
  Open(version.writtenTime);
  Hex(version.volume);
  Put(TEXT('-'));
  Hex(version.index);
  Put(TEXT('-'));
  Hex(static_cast<uint64_t>(version.size));
  Put(TEXT('-'));
  Hex(static_cast<uint64_t>(version.written));
  Close(coding);
}

EntityTag::EntityTag(uint32_t crc, uint64_t size, const FILETIME& archiveWritten, LPCWSTR coding) {
  Open(archiveWritten);
  Hex(crc);
  Put(TEXT('-'));
  Hex(size);
  Close(coding);
}

bool NoneMatchHolds(CString::View value, const EntityTag* tag) {
  value = Trimmed(value);
  if (value == CString::View(TEXT("*"))) return true;
  if (tag == nullptr) return false;
  const CString::View own = Opaque(tag->Text());
  // #entity-tag: a comma may stand inside the quotes, so each tag is read to
  // its closing quote; empty elements between commas are allowed.
  size_t at = 0;
  while (at < value.size()) {
    if (IsBlank(value[at]) || value[at] == TEXT(',')) {
      ++at;
      continue;
    }
    if (value.substr(at, 2) == CString::View(TEXT("W/"))) at += 2;
    if (at >= value.size() || value[at] != TEXT('"')) return false;
    const size_t close = value.find(TEXT('"'), at + 1);
    if (close == CString::View::npos) return false;
    if (value.substr(at, close + 1 - at) == own) return true;
    at = close + 1;
    while (at < value.size() && IsBlank(value[at])) ++at;
    if (at < value.size() && value[at] != TEXT(',')) return false;
  }
  return false;
}

bool IsEntityTagText(CString::View value) {
  value = Trimmed(value);
  return !value.empty() && (value.front() == TEXT('"') || value.substr(0, 2) == CString::View(TEXT("W/")));
}

bool IsSameStrongTag(CString::View value, const EntityTag& tag) {
  return !tag.IsWeak() && Trimmed(value) == tag.Text();
}
