#include "response/ByteRange.h"

#include <gtest/gtest.h>

namespace {

struct RangeCase {
  LPCWSTR value;
  int64_t size;
  RangeAnswer answer;
  int64_t first;
  int64_t last;
};

// The forms a client may send against files of a few sizes: what is served,
// what is refused with 416, and what falls back to the whole file.
const RangeCase kCases[] = {
    {u"bytes=0-99", 1000, RangeAnswer::Part, 0, 99},
    {u"bytes=500-", 1000, RangeAnswer::Part, 500, 999},
    {u"bytes=-100", 1000, RangeAnswer::Part, 900, 999},
    {u"bytes=990-5000", 1000, RangeAnswer::Part, 990, 999},
    {u"bytes=-5000", 1000, RangeAnswer::Part, 0, 999},
    {u"bytes=999-999", 1000, RangeAnswer::Part, 999, 999},
    {u" Bytes = 1 - 2 ", 1000, RangeAnswer::Part, 1, 2},
    {u"BYTES=0-0", 1, RangeAnswer::Part, 0, 0},
    {u"bytes=1000-", 1000, RangeAnswer::NotSatisfiable, 0, 0},
    {u"bytes=1000-2000", 1000, RangeAnswer::NotSatisfiable, 0, 0},
    {u"bytes=-0", 1000, RangeAnswer::NotSatisfiable, 0, 0},
    {u"bytes=-10", 0, RangeAnswer::NotSatisfiable, 0, 0},
    {u"bytes=0-", 0, RangeAnswer::NotSatisfiable, 0, 0},
    {u"", 1000, RangeAnswer::WholeFile, 0, 0},
    {u"bytes=", 1000, RangeAnswer::WholeFile, 0, 0},
    {u"bytes=-", 1000, RangeAnswer::WholeFile, 0, 0},
    {u"bytes=5-1", 1000, RangeAnswer::WholeFile, 0, 0},
    {u"bytes=0-1,5-6", 1000, RangeAnswer::WholeFile, 0, 0},
    {u"bytes=+1-2", 1000, RangeAnswer::WholeFile, 0, 0},
    {u"bytes=1--2", 1000, RangeAnswer::WholeFile, 0, 0},
    {u"bytes 0-1", 1000, RangeAnswer::WholeFile, 0, 0},
    {u"items=0-1", 1000, RangeAnswer::WholeFile, 0, 0},
    {u"bytes=0-1x", 1000, RangeAnswer::WholeFile, 0, 0},
    {u"bytes=99999999999999999999-", 1000, RangeAnswer::WholeFile, 0, 0},
    {u"bytes=9223372036854775807-", 1000, RangeAnswer::NotSatisfiable, 0, 0},
};

TEST(ByteRange, ReadsEachFormAgainstTheFileSize) {
  for (const RangeCase& c : kCases) {
    const ByteRange range = ParseByteRange(CString(c.value), c.size);
    SCOPED_TRACE(testing::Message() << "case " << (&c - kCases));
    ASSERT_EQ(range.answer, c.answer);
    if (c.answer == RangeAnswer::Part) {
      EXPECT_EQ(range.first, c.first);
      EXPECT_EQ(range.last, c.last);
      EXPECT_EQ(range.Length(), c.last - c.first + 1);
    }
  }
}

}  // namespace
