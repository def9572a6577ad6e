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

  SYSTEMTIME fields = {};
  WCHAR chooser = text.GetLength() > 3 ? text[3] : 0;
  if (chooser == u' ') {
    // asctime: Sun Nov  6 08:49:37 1994
    fields.wDay = SliceNumber(text, 8, 2);
    fields.wMonth = static_cast<WORD>(LookupMonth(text.Mid(4, 3)));
    fields.wYear = SliceNumber(text, 20, 4);
    fields.wHour = SliceNumber(text, 11, 2);
    fields.wMinute = SliceNumber(text, 14, 2);
    fields.wSecond = SliceNumber(text, 17, 2);
  } else if (chooser == u',') {
    // RFC 1123: Sun, 06 Nov 1994 08:49:37 GMT
    fields.wDay = SliceNumber(text, 5, 2);
    fields.wMonth = static_cast<WORD>(LookupMonth(text.Mid(8, 3)));
    fields.wYear = SliceNumber(text, 12, 4);
    fields.wHour = SliceNumber(text, 17, 2);
    fields.wMinute = SliceNumber(text, 20, 2);
    fields.wSecond = SliceNumber(text, 23, 2);
  } else {
    // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
    int p = text.Find(TEXT(", "));
    if (p >= 0) {
      fields.wDay = SliceNumber(text, p + 2, 2);
      fields.wMonth = static_cast<WORD>(LookupMonth(text.Mid(p + 5, 3)));
      WORD year = SliceNumber(text, p + 9, 2);
      fields.wYear = static_cast<WORD>(year <= 50 ? year + 2000 : year + 1900);
      fields.wHour = SliceNumber(text, p + 12, 2);
      fields.wMinute = SliceNumber(text, p + 15, 2);
      fields.wSecond = SliceNumber(text, p + 18, 2);
    }
  }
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
