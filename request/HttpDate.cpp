#include "request/HttpDate.h"

#include "platform/CivilTime.h"
#include "platform/WinApi.h"
#include "res/resource.h"

#include <ctime>

namespace {

const LPCWSTR kMonths[13] = {TEXT("xxx"), TEXT("jan"), TEXT("feb"), TEXT("mar"), TEXT("apr"),
                             TEXT("may"), TEXT("jun"), TEXT("jul"), TEXT("aug"), TEXT("sep"),
                             TEXT("oct"), TEXT("nov"), TEXT("dec")};

// The formatted date goes into a buffer of this many characters, terminator included.
constexpr size_t kDateRoom = 128;

// Where each field of a date form starts, and how many digits its year has.
struct DateLayout {
  int day, month, year, yearDigits, hour, minute, second;
};
// asctime: "Sun Nov  6 08:49:37 1994"
constexpr DateLayout kAsctime = {8, 4, 20, 4, 11, 14, 17};
// RFC 1123: "Sun, 06 Nov 1994 08:49:37 GMT"
constexpr DateLayout kRfc1123 = {5, 8, 12, 4, 17, 20, 23};
// RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT", from the ", "
constexpr DateLayout kRfc850 = {2, 5, 9, 2, 12, 15, 18};

WORD SliceNumber(const CString& text, int start, int length) {
  return static_cast<WORD>(ParseDecimal(text.Mid(start, length)));
}

}  // namespace

BOOL FieldsToTime(const SYSTEMTIME& fields, int64_t& time) {
  if (fields.wYear < 1900) {
    time = 0;
    return TRUE;
  }
  return SecondsFromUtcFields(fields.wYear, fields.wMonth - 1, fields.wDay, fields.wHour, fields.wMinute,
                              fields.wSecond, time)
             ? TRUE
             : FALSE;
}

LONG ParseDecimal(CString text) {
  text.TrimLeft();
  uint32_t value = 0;
  for (int i = 0; i < text.GetLength(); ++i) value = value * 10 + (static_cast<uint32_t>(text[i]) - 48u);
  return static_cast<LONG>(value);
}

int LookupMonth(const CString& text) {
  for (int month = 1; month <= 12; ++month)
    if (_wcsicmp(text, kMonths[month]) == 0) return month;
  return 13;
}

BOOL ParseHttpDate(const CString& text, int64_t& time) {
  if (text.GetLength() < 3) return FALSE;

  // Each form's fields stand at fixed offsets, from the start or, for RFC
  // 850, whose weekday has no fixed length, from its ", ".
  WCHAR chooser = text.GetLength() > 3 ? text[3] : 0;
  const DateLayout* layout = &kRfc850;
  int base = 0;
  if (chooser == u' ') {
    layout = &kAsctime;
  } else if (chooser == u',') {
    layout = &kRfc1123;
  } else {
    base = text.Find(TEXT(", "));
    if (base < 0) return FALSE;
  }
  SYSTEMTIME fields = {};
  fields.wDay = SliceNumber(text, base + layout->day, 2);
  fields.wMonth = static_cast<WORD>(LookupMonth(text.Mid(base + layout->month, 3)));
  fields.wYear = SliceNumber(text, base + layout->year, layout->yearDigits);
  // Two digits: 51 to 99 are the 1900s, 00 to 50 the 2000s.
  if (layout->yearDigits == 2)
    fields.wYear = static_cast<WORD>(fields.wYear <= 50 ? fields.wYear + 2000 : fields.wYear + 1900);
  fields.wHour = SliceNumber(text, base + layout->hour, 2);
  fields.wMinute = SliceNumber(text, base + layout->minute, 2);
  fields.wSecond = SliceNumber(text, base + layout->second, 2);
  if (fields.wYear == 0) return FALSE;

  int64_t value = 0;
  if (!FieldsToTime(fields, value)) return FALSE;
  // Carried minutes and seconds show as a different minute; that is the only
  // check, and it lets carried days, months and hours through.
  struct tm check = {};
  if (_gmtime64_s(&check, &value) != 0) return FALSE;
  if (check.tm_min != fields.wMinute) return FALSE;
  time = value;
  return TRUE;
}

CString FormatHttpDate(const FILETIME* fileTime) {
  SYSTEMTIME fields = {};
  if (fileTime != nullptr) {
    if (!FileTimeToSystemTime(fileTime, &fields)) return CString();
  } else {
    GetSystemTime(&fields);
  }
  return FormatHttpDate(fields);
}

CString FormatHttpDate(const SYSTEMTIME& fields) {
  int64_t value = 0;
  if (!FieldsToTime(fields, value)) return CString();

  CString format;
  if (!format.LoadString(IDS_DATE_FORMAT)) return CString();
  struct tm parts = {};
  if (_gmtime64_s(&parts, &value) != 0) return CString();
  WCHAR buffer[kDateRoom];
  size_t length = FormatTimeW(buffer, kDateRoom, format, &parts);
  if (length == 0) return CString();
  return CString(buffer, static_cast<int>(length));
}

BOOL FileTimeToTimeValue(const FILETIME& fileTime, int64_t& time) {
  SYSTEMTIME fields = {};
  if (!FileTimeToSystemTime(&fileTime, &fields)) return FALSE;
  return FieldsToTime(fields, time);
}
