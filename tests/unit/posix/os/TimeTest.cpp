#include "platform/CivilTime.h"
#include "platform/WinApi.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// Zones with whole-hour, half-hour and daylight-saving offsets; none of them
// may change a result.
const char* const kZones[] = {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "IST-5:30", "NZST-12NZDT,M9.5.0,M4.1.0/3"};

// Sets TZ for the life of the object and restores it afterwards.
class Zone {
 public:
  explicit Zone(const char* tz) {
    const char* saved = std::getenv("TZ");
    m_had = saved != nullptr;
    if (m_had) m_saved = saved;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    if (m_had)
      setenv("TZ", m_saved.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool m_had = false;
  std::string m_saved;
};

struct tm Fields(int year, int month0, int day, int hour, int minute, int second) {
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month0;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return t;
}

std::string Text(const struct tm& t) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d wday %d yday %d", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday, t.tm_yday);
  return buffer;
}

std::string Text(const SYSTEMTIME& t) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u.%03u wday %u", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
  return buffer;
}

// The fields' time value, or -1 when they have none; *t is then normalised
// through the breakdown, as the run-time library's mktime would leave it.
int64_t MakeTime(struct tm* t) {
  int64_t time = 0;
  if (!SecondsFromUtcFields(t->tm_year + 1900, t->tm_mon, t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec, time))
    return -1;
  if (_gmtime64_s(t, &time) != 0) return -1;
  return time;
}

FILETIME MakeFileTime(uint64_t value) {
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

struct CarryCase {
  struct tm in;
  int64_t time;
  const char* normalised;
};

const CarryCase kCarryCases[] = {
    {Fields(1970, 0, 1, 0, 0, 0), 0, "1970-01-01 00:00:00 wday 4 yday 0"},
    {Fields(1994, 10, 6, 8, 49, 37), 784111777, "1994-11-06 08:49:37 wday 0 yday 309"},
    {Fields(1994, 12, 6, 8, 49, 37), 789382177, "1995-01-06 08:49:37 wday 5 yday 5"},
    {Fields(1995, -1, 6, 8, 49, 37), 786703777, "1994-12-06 08:49:37 wday 2 yday 339"},
    {Fields(1995, 2, 0, 0, 0, 0), 793929600, "1995-02-28 00:00:00 wday 2 yday 58"},
    {Fields(1996, 2, 0, 0, 0, 0), 825552000, "1996-02-29 00:00:00 wday 4 yday 59"},
    {Fields(1994, 10, 6, 25, 0, 0), 784170000, "1994-11-07 01:00:00 wday 1 yday 310"},
    {Fields(1994, 10, 6, 23, 60, 0), 784166400, "1994-11-07 00:00:00 wday 1 yday 310"},
    {Fields(1994, 10, 6, 23, 59, 60), 784166400, "1994-11-07 00:00:00 wday 1 yday 310"},
    {Fields(1994, 10, 6, 0, 0, -1), 784079999, "1994-11-05 23:59:59 wday 6 yday 308"},
    {Fields(1970, 0, 2, -1, 0, 0), 82800, "1970-01-01 23:00:00 wday 4 yday 0"},
    {Fields(1969, 11, 31, 24, 0, 0), 0, "1970-01-01 00:00:00 wday 4 yday 0"},
    {Fields(1969, 12, 1, 0, 0, 0), 0, "1970-01-01 00:00:00 wday 4 yday 0"},
    {Fields(2000, 1, 29, 12, 0, 0), 951825600, "2000-02-29 12:00:00 wday 2 yday 59"},
    {Fields(2100, 1, 29, 0, 0, 0), 4107542400, "2100-03-01 00:00:00 wday 1 yday 59"},
    {Fields(2999, 12, 1, 0, 0, 0), 32503680000, "3000-01-01 00:00:00 wday 3 yday 0"},
    {Fields(3000, 11, 31, 23, 59, 59), 32535215999, "3000-12-31 23:59:59 wday 3 yday 364"},
    {Fields(3000, 11, 32, 0, 0, 0), 32535216000, "3001-01-01 00:00:00 wday 4 yday 0"},
};

TEST(PlatformTime, MakeTimeCarriesEveryField) {
  for (const char* tz : kZones) {
    Zone zone(tz);
    for (const CarryCase& c : kCarryCases) {
      struct tm t = c.in;
      EXPECT_EQ(MakeTime(&t), c.time) << Text(c.in) << " TZ=" << tz;
      EXPECT_EQ(Text(t), c.normalised) << Text(c.in) << " TZ=" << tz;
      EXPECT_EQ(t.tm_isdst, 0);
    }
  }
}

TEST(PlatformTime, MakeTimeRejectsYearsAndInstantsOutOfRange) {
  const struct tm cases[] = {
      Fields(1968, 11, 31, 23, 59, 59),  Fields(1969, 11, 31, 23, 59, 59), Fields(1970, -1, 31, 23, 59, 59),
      Fields(1970, 0, 1, 0, 0, -1),      Fields(1970, -13, 1, 0, 0, 0),    Fields(1970, 0, -400, 0, 0, 0),
      Fields(3001, 0, 1, 0, 0, 0),       Fields(3000, 12, 1, 0, 0, 0),     Fields(9924, 12, 44, 8, 49, 37),
      Fields(1900, 0, 1, 0, 0, 0),
  };
  for (const char* tz : kZones) {
    Zone zone(tz);
    for (const struct tm& c : cases) {
      struct tm t = c;
      EXPECT_EQ(MakeTime(&t), -1) << Text(c) << " TZ=" << tz;
      EXPECT_EQ(Text(t), Text(c)) << "left untouched";
    }
  }
}

// The C library's UTC conversions serve as the reference over a wide spread
// of instants, one about every 3.7 days across the whole range.
TEST(PlatformTime, BreakdownAndMakeTimeMatchTheCLibrary) {
  Zone zone("NZST-12NZDT,M9.5.0,M4.1.0/3");
  int mismatches = 0;
  for (int64_t t = 0; t <= 32535215999; t += 317213) {
    struct tm mine = {};
    struct tm reference = {};
    time_t value = static_cast<time_t>(t);
    gmtime_r(&value, &reference);
    if (_gmtime64_s(&mine, &t) != 0 || Text(mine) != Text(reference)) ++mismatches;
    struct tm fields = Fields(reference.tm_year + 1900, reference.tm_mon, reference.tm_mday, reference.tm_hour,
                              reference.tm_min, reference.tm_sec);
    if (MakeTime(&fields) != t) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(PlatformTime, BreakdownFailsForNegativeTimes) {
  struct tm t = {};
  int64_t value = -1;
  EXPECT_NE(_gmtime64_s(&t, &value), 0);
  EXPECT_EQ(t.tm_year, -1);
  EXPECT_NE(_gmtime64_s(&t, nullptr), 0);
  EXPECT_NE(_gmtime64_s(nullptr, &value), 0);
  value = 0;
  EXPECT_EQ(_gmtime64_s(&t, &value), 0);
  EXPECT_EQ(Text(t), "1970-01-01 00:00:00 wday 4 yday 0");
}

TEST(PlatformTime, FileTimeToFieldsInUtc) {
  struct Case {
    uint64_t value;
    const char* fields;
  } cases[] = {
      {0, "1601-01-01 00:00:00.000 wday 1"},
      {116444736000000000ull, "1970-01-01 00:00:00.000 wday 4"},
      {784111777ull * 10000000 + 116444736000000000ull + 2500000, "1994-11-06 08:49:37.250 wday 0"},
      {784111777ull * 10000000 + 116444736000000000ull + 9999999, "1994-11-06 08:49:37.999 wday 0"},
      {951782400ull * 10000000 + 116444736000000000ull, "2000-02-29 00:00:00.000 wday 2"},
      {0x7FFFFFFFFFFFFFFFull, "30828-09-14 02:48:05.477 wday 4"},
  };
  for (const char* tz : kZones) {
    Zone zone(tz);
    for (const Case& c : cases) {
      FILETIME ft = MakeFileTime(c.value);
      SYSTEMTIME st = {};
      EXPECT_TRUE(FileTimeToSystemTime(&ft, &st)) << c.fields;
      EXPECT_EQ(Text(st), c.fields) << " TZ=" << tz;
    }
  }
  FILETIME beyond = MakeFileTime(0x8000000000000000ull);
  SYSTEMTIME st = {};
  EXPECT_FALSE(FileTimeToSystemTime(&beyond, &st));
}

time_t PreciseNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

TEST(PlatformTime, SystemTimeIsTheCurrentUtcTime) {
  for (const char* tz : kZones) {
    Zone zone(tz);
    // time() reads a clock that lags by up to a tick; the precise one brackets.
    time_t before = PreciseNow();
    SYSTEMTIME st = {};
    GetSystemTime(&st);
    time_t after = PreciseNow();
    struct tm fields = Fields(st.wYear, st.wMonth - 1, st.wDay, st.wHour, st.wMinute, st.wSecond);
    int64_t now = MakeTime(&fields);
    EXPECT_GE(now, static_cast<int64_t>(before)) << tz;
    EXPECT_LE(now, static_cast<int64_t>(after)) << tz;
    EXPECT_EQ(st.wDayOfWeek, fields.tm_wday);
    EXPECT_LT(st.wMilliseconds, 1000);
  }
}

TEST(PlatformTime, FormatsWithEnglishNames) {
  struct tm t = Fields(1994, 10, 6, 8, 49, 37);
  ASSERT_EQ(MakeTime(&t), 784111777);
  struct Case {
    const char16_t* format;
    const char16_t* text;
  } cases[] = {
      {u"%a, %d %b %Y %H:%M:%S GMT", u"Sun, 06 Nov 1994 08:49:37 GMT"},
      {u"%A %B %y %m %j %%", u"Sunday November 94 11 310 %"},
      {u"%I %p %w", u"08 AM 0"},
      {u"no directive", u"no directive"},
      {u"", u""},
  };
  for (const char* tz : kZones) {
    Zone zone(tz);
    for (const Case& c : cases) {
      WCHAR buffer[128];
      size_t n = FormatTimeW(buffer, 128, c.format, &t);
      EXPECT_EQ(std::u16string(buffer, n), c.text) << " TZ=" << tz;
      EXPECT_EQ(buffer[n], 0);
    }
  }
}

// Every weekday and month name, and the numbers, against the C library's
// strftime in its default C locale.
TEST(PlatformTime, FormatMatchesTheCLocale) {
  const char* format = "%a %A %b %B %d %H %M %S %Y %y %m %j %%";
  const std::u16string wideFormat(format, format + std::char_traits<char>::length(format));
  int mismatches = 0;
  for (int64_t t = 0; t < 86400LL * 800; t += 86400 * 3 + 3671) {
    struct tm fields = {};
    ASSERT_EQ(_gmtime64_s(&fields, &t), 0);
    char expected[128];
    size_t length = strftime(expected, sizeof expected, format, &fields);
    WCHAR got[128];
    size_t n = FormatTimeW(got, 128, wideFormat.c_str(), &fields);
    if (std::u16string(got, n) != std::u16string(expected, expected + length)) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(PlatformTime, FormatFailsWhenTheTextDoesNotFit) {
  struct tm t = Fields(1994, 10, 6, 8, 49, 37);
  ASSERT_EQ(MakeTime(&t), 784111777);
  WCHAR buffer[32];
  // 29 characters: 30 units of room fit them with the terminator, 29 do not.
  EXPECT_EQ(FormatTimeW(buffer, 30, u"%a, %d %b %Y %H:%M:%S GMT", &t), 29u);
  EXPECT_EQ(FormatTimeW(buffer, 29, u"%a, %d %b %Y %H:%M:%S GMT", &t), 0u);
  EXPECT_EQ(FormatTimeW(buffer, 1, u"", &t), 0u);
  EXPECT_EQ(FormatTimeW(buffer, 0, u"", &t), 0u);
  // Directives outside the supported set, and names out of range, fail.
  EXPECT_EQ(FormatTimeW(buffer, 32, u"%Q", &t), 0u);
  EXPECT_EQ(FormatTimeW(buffer, 32, u"trailing %", &t), 0u);
  t.tm_wday = 7;
  EXPECT_EQ(FormatTimeW(buffer, 32, u"%a", &t), 0u);
}

}  // namespace
