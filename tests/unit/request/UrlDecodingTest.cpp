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

// The request line's URL, decoded at once, as both stages decode it: plain
// ASCII and every kind of text the stages change.
TEST(UrlDecoding, RequestUrlDecodesAsBothStages) {
  const std::u16string cases[] = {
      u"",           u"/",           u"/small.txt",   u"/a b+c~",  u"/%41%2f",
      u"/%u4E2D",    u"/caf\u00E9",  u"/\u00C3\u00A9", u"/\u4E2D", std::u16string(u"/a\0b", 4),
      u"/%00b",      u"/%",          u"/%4",          u"/%zz",     u"/%C3%A9",
      u"/%FF",
  };
  for (const std::u16string& url : cases) {
    const CString text(url.data(), static_cast<int>(url.size()));
    EXPECT_EQ(DecodeRequestUrl(text).Str(), DecodeUtf8(DecodeUrl(text)).Str()) << testing::PrintToString(url);
  }
}

}  // namespace
