// HTTP dates: the three forms HTTP/1.1 admits are read, RFC 1123 is written.
// Time values are signed 64-bit seconds since 1970-01-01 00:00:00 UTC; calendar
// fields are read and written in UTC, so nothing depends on the local zone.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

#include <cstdint>

// TRUE when text is a date in the RFC 1123, RFC 850 or asctime form; time is
// written only then.
BOOL ParseHttpDate(const CString& text, int64_t& time);
// The given file time, or the current time without one, as an RFC 1123 date;
// empty when the time cannot be converted or formatted.
CString FormatHttpDate(const FILETIME* fileTime = nullptr);
// The same for calendar fields in UTC; their milliseconds are not used.
CString FormatHttpDate(const SYSTEMTIME& fields);
// Calendar fields (UTC) to a time value. Fields out of range are carried into
// the larger units; a year before 1900 stands for the time value 0.
BOOL FieldsToTime(const SYSTEMTIME& fields, int64_t& time);
// A file time as a time value in whole seconds (its fraction dropped), as
// Last-Modified shows it; FALSE when it cannot be converted.
BOOL FileTimeToTimeValue(const FILETIME& fileTime, int64_t& time);
// 1 to 12 for "jan" to "dec" in any ASCII case, 13 for anything else.
int LookupMonth(const CString& text);
// Leading white space skipped, then every character taken as a digit, with
// 32-bit wrap-around: no character is checked.
LONG ParseDecimal(CString text);
