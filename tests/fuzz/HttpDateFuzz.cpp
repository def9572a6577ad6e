// HTTP dates: any text is read without a crash or undefined behaviour, and an
// accepted text stands for a time that formats back to a date which reads as
// the same time.
//
// Input: the first byte chooses how the rest becomes text: even, one character
// per byte (as header values arrive); odd, one character per two bytes, little
// endian, so that characters beyond 255 are tried as well.
#include "FuzzSupport.h"

#include "request/HttpDate.h"

#include <cstdint>
#include <string>

namespace {

// Seconds between 1601-01-01 and 1970-01-01, and file-time ticks per second.
constexpr int64_t kEpochDifference = 11644473600LL;
constexpr int64_t kTicksPerSecond = 10000000LL;
// 3000-12-31 23:59:59 UTC. Only the year is range-checked, before days and
// hours are carried, so "31 Dec 3000 87:00:00" is accepted as a time in 3001,
// which no date can be formatted for: fields of a year after 3000 do not
// convert. Beyond this instant an empty formatted date is expected.
constexpr int64_t kLastFormattable = 32535215999LL;

CString TextOf(const uint8_t* data, size_t size) {
  if (size == 0) return CString();
  if ((data[0] & 1) == 0) return fuzz::Bytes(data + 1, size - 1);
  CString text;
  for (size_t i = 1; i + 1 < size; i += 2) text += static_cast<WCHAR>(data[i] | (data[i + 1] << 8));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CString text = TextOf(data, size);
  int64_t time = INT64_MIN;
  if (!ParseHttpDate(text, time)) {
    if (time != INT64_MIN) fuzz::Fail("a rejected date writes no time", fuzz::Show(text));
    return 0;
  }
  const std::string parsed = fuzz::Show(text) + " -> " + std::to_string(time);

  // Conversion fails before 1970, and a year below 1900 stands for 0; the
  // carries admitted after the year check reach a few years beyond 3000 at most.
  fuzz::Check(time >= 0 && time <= kLastFormattable + 400LL * 366 * 86400, "an accepted date is a plausible time",
              parsed);
  uint64_t ticks = static_cast<uint64_t>(time + kEpochDifference) * static_cast<uint64_t>(kTicksPerSecond);
  FILETIME fileTime = {static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};

  CString formatted = FormatHttpDate(&fileTime);
  if (time > kLastFormattable) {
    fuzz::Check(formatted.IsEmpty(), "a time after 3000 does not format", parsed);
    return 0;
  }
  fuzz::Check(!formatted.IsEmpty(), "an accepted time formats", parsed);
  int64_t again = INT64_MIN;
  fuzz::Check(ParseHttpDate(formatted, again) == TRUE, "a formatted date is accepted",
              parsed + " -> " + fuzz::Show(formatted));
  fuzz::Check(again == time, "a formatted date reads as the same time",
              parsed + " -> " + fuzz::Show(formatted) + " -> " + std::to_string(again));
  return 0;
}
