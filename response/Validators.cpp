#include "response/Validators.h"

#include "platform/WinApi.h"
#include "request/HttpDate.h"

bool IsStrongValidator(const FILETIME& written) {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  const auto units = [](const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  };
  constexpr int64_t kSecond = 10'000'000;  // file-time units of 100 ns
  return units(now) - units(written) >= kSecond;
}

BOOL FileChangedSince(HANDLE file, int64_t since) {
  FILETIME written = {};
  if (!GetFileTime(file, nullptr, nullptr, &written)) return TRUE;
  int64_t time = 0;
  if (!FileTimeToTimeValue(written, time)) return TRUE;
  return time > since || !IsStrongValidator(written) ? TRUE : FALSE;
}
