// Clock and calendar calls. Every conversion works in UTC with its own
// calendar arithmetic, so no result depends on the time zone or the locale of
// the process.
#include "platform/CivilTime.h"
#include "platform/WinApi.h"
#include "platform/posix/os/KernelObject.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <string>

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kFileTimeEpochDays = 134774;
constexpr int64_t kFileTimeUnitsPerMillisecond = 10000;

const char* const kShortDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kShortMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// 1970-01-01 was a Thursday.
int WeekdayOfDays(int64_t days) { return static_cast<int>(FloorMod(days + 4, 7)); }

// Fills *tm with the UTC breakdown of a non-negative count of seconds; false
// when the year does not fit the structure.
bool BreakDown(int64_t seconds, struct tm* tm) {
  int64_t days = FloorDiv(seconds, kSecondsPerDay);
  int64_t inDay = seconds - days * kSecondsPerDay;
  CivilDate date = CivilFromDays(days);
  if (date.year - 1900 > INT_MAX) return false;
  tm->tm_year = static_cast<int>(date.year - 1900);
  tm->tm_mon = date.month - 1;
  tm->tm_mday = date.day;
  tm->tm_hour = static_cast<int>(inDay / 3600);
  tm->tm_min = static_cast<int>(inDay / 60 % 60);
  tm->tm_sec = static_cast<int>(inDay % 60);
  tm->tm_wday = WeekdayOfDays(days);
  tm->tm_yday = static_cast<int>(days - DaysFromCivil(date.year, 1, 1));
  tm->tm_isdst = 0;
  return true;
}

void FillSystemTime(int64_t days, int64_t millisecondsInDay, SYSTEMTIME* st) {
  CivilDate date = CivilFromDays(days);
  st->wYear = static_cast<WORD>(date.year);
  st->wMonth = static_cast<WORD>(date.month);
  st->wDayOfWeek = static_cast<WORD>(WeekdayOfDays(days));
  st->wDay = static_cast<WORD>(date.day);
  st->wHour = static_cast<WORD>(millisecondsInDay / 3600000);
  st->wMinute = static_cast<WORD>(millisecondsInDay / 60000 % 60);
  st->wSecond = static_cast<WORD>(millisecondsInDay / 1000 % 60);
  st->wMilliseconds = static_cast<WORD>(millisecondsInDay % 1000);
}

bool AppendText(std::u16string& out, const char* text) {
  while (*text != 0) out += static_cast<char16_t>(*text++);
  return true;
}

// A decimal number of at least `digits` digits, with a '-' before a negative.
bool AppendNumber(std::u16string& out, int64_t value, int digits) {
  if (value < 0) out += u'-';
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string text = std::to_string(magnitude);
  if (static_cast<int>(text.size()) < digits) text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
  return AppendText(out, text.c_str());
}

bool AppendName(std::u16string& out, const char* const* names, int count, int index) {
  if (index < 0 || index >= count) return false;
  return AppendText(out, names[index]);
}

// One directive of the format; false for one that is not supported or a
// name field out of range, which fails the whole formatting, as the Windows
// run-time library rejects such input.
bool AppendDirective(std::u16string& out, char16_t directive, const struct tm* tm) {
  int64_t year = static_cast<int64_t>(tm->tm_year) + 1900;
  switch (directive) {
    case u'a':
      return AppendName(out, kShortDays, 7, tm->tm_wday);
    case u'A':
      return AppendName(out, kLongDays, 7, tm->tm_wday);
    case u'b':
      return AppendName(out, kShortMonths, 12, tm->tm_mon);
    case u'B':
      return AppendName(out, kLongMonths, 12, tm->tm_mon);
    case u'd':
      return AppendNumber(out, tm->tm_mday, 2);
    case u'H':
      return AppendNumber(out, tm->tm_hour, 2);
    case u'I':
      return AppendNumber(out, tm->tm_hour % 12 == 0 ? 12 : tm->tm_hour % 12, 2);
    case u'j':
      return AppendNumber(out, static_cast<int64_t>(tm->tm_yday) + 1, 3);
    case u'm':
      return AppendNumber(out, static_cast<int64_t>(tm->tm_mon) + 1, 2);
    case u'M':
      return AppendNumber(out, tm->tm_min, 2);
    case u'p':
      return AppendText(out, tm->tm_hour < 12 ? "AM" : "PM");
    case u'S':
      return AppendNumber(out, tm->tm_sec, 2);
    case u'w':
      return AppendNumber(out, tm->tm_wday, 1);
    case u'y':
      return AppendNumber(out, FloorMod(year, 100), 2);
    case u'Y':
      return AppendNumber(out, year, 1);
    case u'%':
      out += u'%';
      return true;
    default:
      return false;
  }
}

}  // namespace

void GetSystemTime(SYSTEMTIME* lpSystemTime) {
  if (lpSystemTime == nullptr) return;
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t milliseconds = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  int64_t days = FloorDiv(milliseconds, kSecondsPerDay * 1000);
  FillSystemTime(days, milliseconds - days * kSecondsPerDay * 1000, lpSystemTime);
}

void GetSystemTimeAsFileTime(FILETIME* lpSystemTimeAsFileTime) {
  if (lpSystemTimeAsFileTime == nullptr) return;
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  const uint64_t units = static_cast<uint64_t>((static_cast<int64_t>(now.tv_sec) + kFileTimeEpochDays * kSecondsPerDay) *
                                               (kFileTimeUnitsPerMillisecond * 1000) +
                                           now.tv_nsec / 100);
  lpSystemTimeAsFileTime->dwLowDateTime = static_cast<DWORD>(units);
  lpSystemTimeAsFileTime->dwHighDateTime = static_cast<DWORD>(units >> 32);
}

// Values with the high bit set are not times, as on Windows; the largest one
// that is falls in September 30828, which still fits the year field.
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, SYSTEMTIME* lpSystemTime) {
  if (lpFileTime == nullptr || lpSystemTime == nullptr || (lpFileTime->dwHighDateTime & 0x80000000u) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t units = static_cast<int64_t>((static_cast<uint64_t>(lpFileTime->dwHighDateTime) << 32) |
                                       lpFileTime->dwLowDateTime);
  int64_t milliseconds = units / kFileTimeUnitsPerMillisecond;
  int64_t days = milliseconds / (kSecondsPerDay * 1000);
  FillSystemTime(days - kFileTimeEpochDays, milliseconds - days * kSecondsPerDay * 1000, lpSystemTime);
  return TRUE;
}

int _gmtime64_s(struct tm* result, const int64_t* time) {
  if (result == nullptr) return EINVAL;
  if (time == nullptr || *time < 0 || !BreakDown(*time, result)) {
    result->tm_sec = result->tm_min = result->tm_hour = -1;
    result->tm_mday = result->tm_mon = result->tm_year = -1;
    result->tm_wday = result->tm_yday = result->tm_isdst = -1;
    return EINVAL;
  }
  return 0;
}

size_t FormatTimeW(LPWSTR buffer, size_t maxSize, LPCWSTR format, const struct tm* tm) {
  if (buffer == nullptr || maxSize == 0) return 0;
  buffer[0] = 0;
  if (format == nullptr || tm == nullptr) return 0;
  std::u16string out;
  out.reserve(maxSize);
  for (size_t i = 0; format[i] != 0; ++i) {
    if (format[i] != u'%') {
      out += format[i];
      continue;
    }
    ++i;
    if (format[i] == 0 || !AppendDirective(out, format[i], tm)) return 0;
  }
  if (out.size() >= maxSize) return 0;
  out.copy(buffer, out.size());
  buffer[out.size()] = 0;
  return out.size();
}
