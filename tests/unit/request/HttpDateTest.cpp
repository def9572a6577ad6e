#include "ConnectionFixture.h"
#include "request/HttpDate.h"
#include "request/HttpDateClock.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

using testing_support::Narrow;
using testing_support::Wide;

namespace {

constexpr int64_t kExample = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

FILETIME FileTimeOf(int64_t seconds, int64_t hundredNanoseconds = 0) {
  uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL + static_cast<uint64_t>(hundredNanoseconds);
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// Every date test runs once per zone: dates are UTC throughout and must not
// move with the local zone, its daylight-saving rules or a zone offset that is
// not a whole number of hours.
class HttpDate : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TZ");
    if (old != nullptr) m_oldZone = old;
    setenv("TZ", GetParam(), 1);
    tzset();
  }
  void TearDown() override {
    if (m_oldZone)
      setenv("TZ", m_oldZone->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> m_oldZone;
};

INSTANTIATE_TEST_SUITE_P(Zones, HttpDate,
                         testing::Values("UTC0", "EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3",
                                         "<+0545>-5:45"));

struct Accepted {
  const char* text;
  int64_t time;
};

TEST_P(HttpDate, ParsesTheThreeFormsAndCarriedFields) {
  const Accepted cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kExample},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kExample},
      {"Sun Nov  6 08:49:37 1994", kExample},
      {"Thu Nov 10 08:49:37 1994", kExample + 4 * 86400},
      {"sun, 06 nov 1994 08:49:37 gmt", kExample},
      {"Sun, 06 NOV 1994 08:49:37", kExample},  // no zone word
      {"Sun, 06 Nov 1994 08:49:37 PST", kExample},
      {"Sun, 06 Foo 1994 08:49:37 GMT", 789382177},  // month 13: January 1995
      {"Sun, 06 Nov 1994 25:49:37 GMT", 784172977},  // 01:49:37 the next day
      {"Sun, 00 Nov 1994 08:49:37 GMT", 783593377},  // 31 October
      {"Monday, 06-Nov-00 08:49:37 GMT", 973500577},
      {"Sunday, 06-Nov-50 08:49:37 GMT", 2551337377},
      {"Friday, 06-Nov-70 08:49:37 GMT", 26729377},
      {"Saturday, 06-Nov-99 08:49:37 GMT", 941878177},
      {"Thursday, 01-Jan-70 00:00:00 GMT", 0},
      {"Wed, 01 Jan 3000 00:00:00 GMT", 32503680000},
      {"Wed, 31 Dec 3000 23:59:59 GMT", 32535215999},
      {"Mon, 15 Jul 2024 12:34:56 GMT", 1721046896},
      {"Sun, 10 Mar 2024 02:30:00 GMT", 1710037800},  // skipped by clocks in some zones
      {"Sun, 31 Mar 2024 02:30:00 GMT", 1711852200},
      {"Sun, 06 Nov 0001 08:00:37 GMT", 0},  // years before 1900 stand for 0 ...
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t time = -7;
    EXPECT_TRUE(ParseHttpDate(Wide(c.text), time));
    EXPECT_EQ(time, c.time);
  }
}

TEST_P(HttpDate, RejectsWithoutTouchingTheResult) {
  const char* cases[] = {
      "",
      "S",
      "Su",
      "Sun",
      "Sunday 06-Nov-94 08:49:37 GMT",   // RFC 850 without ", "
      "Sun, 06 Nov 1994 08:61:37 GMT",   // minute carried
      "Sun, 06 Nov 1994 08:49:60 GMT",   // second carried into the minute
      "Sun, 06 Nov 0000 08:49:37 GMT",
      "Sun Nov  6 08:49:37 0000",
      "Wed, 01 Jan 3001 00:00:00 GMT",
      "Wed, 01 Foo 3000 00:00:00 GMT",   // month 13 carries into 3001
      "Sunday, 06-Nov-51 08:49:37 GMT",  // 1951
      "Sunday, 06-Nov-68 08:49:37 GMT",  // 1968
      "Wednesday, 31-Dec-69 23:59:59 GMT",
      "Sun, 6 Nov 1994 08:49:37 GMT",    // one-digit day shifts every slice: year 9924
      "Sun, 06 Nov 0001 08:49:37 GMT",   // ... but only when the minute of 0 matches
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    int64_t time = -7;
    EXPECT_FALSE(ParseHttpDate(Wide(text), time));
    EXPECT_EQ(time, -7);
  }
}

TEST_P(HttpDate, FormatsFileTimesAndTheCurrentTime) {
  FILETIME example = FileTimeOf(kExample, 2500000);
  EXPECT_EQ(Narrow(FormatHttpDate(&example)), "Sun, 06 Nov 1994 08:49:37 GMT");
  FILETIME newYear = FileTimeOf(946684800);
  EXPECT_EQ(Narrow(FormatHttpDate(&newYear)), "Sat, 01 Jan 2000 00:00:00 GMT");
  FILETIME summer = FileTimeOf(1721046896);
  EXPECT_EQ(Narrow(FormatHttpDate(&summer)), "Mon, 15 Jul 2024 12:34:56 GMT");

  // std::time reads a clock that lags by up to a tick; the precise one brackets.
  timespec clock{};
  clock_gettime(CLOCK_REALTIME, &clock);
  int64_t before = clock.tv_sec;
  CString now = FormatHttpDate();
  clock_gettime(CLOCK_REALTIME, &clock);
  int64_t after = clock.tv_sec;
  EXPECT_EQ(now.GetLength(), 29) << Narrow(now);
  int64_t parsed = 0;
  ASSERT_TRUE(ParseHttpDate(now, parsed)) << Narrow(now);
  EXPECT_GE(parsed, before);
  EXPECT_LE(parsed, after);
}

TEST_P(HttpDate, TheClockKeepsTheLastFileTimeAndFollowsAChange) {
  CHttpDateClock clock;
  FILETIME example = FileTimeOf(kExample, 2500000);
  FILETIME summer = FileTimeOf(1721046896);
  FILETIME sameSecond = FileTimeOf(1721046896, 5000000);
  EXPECT_EQ(Narrow(clock.Of(example)), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(Narrow(clock.Of(summer)), "Mon, 15 Jul 2024 12:34:56 GMT");
  EXPECT_EQ(Narrow(clock.Of(sameSecond)), "Mon, 15 Jul 2024 12:34:56 GMT");
  EXPECT_EQ(Narrow(clock.Of(example)), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(HttpDateParts, ParseDecimalTakesEveryCharacterAsADigit) {
  const struct {
    const char16_t* text;
    LONG value;
  } cases[] = {
      {u"", 0}, {u" 6", 6}, {u"08", 8}, {u"6 ", 44}, {u"\u00A0\t7", 7}, {u"4294967297", 1}, {u"-1", -29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(ParseDecimal(c.text), c.value);
  }
}

TEST(HttpDateParts, LookupMonthMatchesWholeNamesInAnyAsciiCase) {
  const struct {
    const char16_t* text;
    int month;
  } cases[] = {
      {u"jan", 1}, {u"Feb", 2}, {u"NOV", 11}, {u"dec", 12}, {u"xxx", 13}, {u"janu", 13}, {u"ja", 13}, {u"", 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(LookupMonth(c.text), c.month);
  }
}

}  // namespace
