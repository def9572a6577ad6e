#include "request/UrlDecoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The second stage is seen through whole request lines (CRequestParserTest);
// the first keeps what the second then cuts.
TEST(UrlDecoding, FirstStageKeepsWholeCharactersAndZeros) {
  EXPECT_EQ(DecodeUrl(u"/%u4E2D").Str(), u"/\u4E2D");
  EXPECT_EQ(DecodeUrl(u"/a%00b").Str(), std::u16string(u"/a\0b", 4));
}

}  // namespace
