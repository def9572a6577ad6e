// The proleptic Gregorian calendar in UTC by plain arithmetic, for both
// builds: no call depends on the time zone, the locale or the run-time
// library (XP's msvcrt.dll has no UTC counterpart of mktime).
#pragma once

#include <cstdint>

// Division and remainder rounded towards minus infinity.
int64_t FloorDiv(int64_t a, int64_t b);
int64_t FloorMod(int64_t a, int64_t b);

// Days since 1970-01-01 of a date, month 1 to 12 and day 1 to 31.
int64_t DaysFromCivil(int64_t year, int month, int day);

struct CivilDate {
  int64_t year;
  int month;  // 1 to 12
  int day;    // 1 to 31
};

// The date of a count of days since 1970-01-01.
CivilDate CivilFromDays(int64_t days);

// UTC calendar fields (month0 0 to 11, as in struct tm) to seconds since
// 1970-01-01. Months are carried into the year first, and the year must then
// lie in 1969 to 3000; days, hours, minutes and seconds out of range (negative
// ones too) are simply added to the first of that month. FALSE when the year
// is out of range or the instant falls before 1970; time is written only on
// success.
bool SecondsFromUtcFields(int year, int month0, int day, int hour, int minute, int second, int64_t& time);
