// HTTP dates over the Windows run-time library's calendar conversion: the
// three accepted forms, carried fields and the range the library converts.
#include "request/HttpDate.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpDateOnWindows, ParsesTheThreeFormsThroughTheRunTimeLibrary) {
  const int64_t kSunday = 784111777;  // 1994-11-06 08:49:37 UTC
  struct {
    const wchar_t* text;
    BOOL parsed;
    int64_t time;
  } cases[] = {
      {L"Sun, 06 Nov 1994 08:49:37 GMT", TRUE, kSunday},
      {L"Sunday, 06-Nov-94 08:49:37 GMT", TRUE, kSunday},
      {L"Sun Nov  6 08:49:37 1994", TRUE, kSunday},
      // Days carry into the next month; carried minutes are refused.
      {L"Sun, 36 Nov 1994 08:49:37 GMT", TRUE, kSunday + 30 * 86400},
      {L"Sun, 06 Nov 1994 08:61:37 GMT", FALSE, 0},
      {L"Thu, 01 Jan 1970 00:00:00 GMT", TRUE, 0},
      {L"Fri, 31 Dec 3000 23:59:59 GMT", TRUE, 32535215999},
      {L"Wed, 31 Dec 1969 23:59:59 GMT", FALSE, 0},
      {L"Sat, 01 Jan 3001 00:00:00 GMT", FALSE, 0},
      {L"no date", FALSE, 0},
  };
  for (const auto& c : cases) {
    int64_t time = -5;
    EXPECT_EQ(ParseHttpDate(c.text, time), c.parsed) << c.text;
    EXPECT_EQ(time, c.parsed ? c.time : -5) << c.text;
  }
}

TEST(HttpDateOnWindows, FormatsAFileTimeInEnglish) {
  // 100-ns intervals since 1601 of 1994-11-06 08:49:37 UTC.
  ULARGE_INTEGER ticks;
  ticks.QuadPart = (784111777ULL + 11644473600ULL) * 10000000ULL;
  FILETIME time = {ticks.LowPart, ticks.HighPart};
  EXPECT_EQ(FormatHttpDate(&time), L"Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_FALSE(FormatHttpDate().IsEmpty());
}

}  // namespace
