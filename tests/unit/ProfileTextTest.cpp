#include "platform/ProfileText.h"
#include "tests/TextConversion.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using test_text::Narrow;

// Each listed line as "number section name=value".
std::string Listed(const std::string& bytes) {
  std::string out;
  for (const ProfileLine& line : ReadProfileText(bytes).lines)
    out += std::to_string(line.number) + " " + Narrow(line.section) + " " + Narrow(line.name) + "=" +
           Narrow(line.value) + "\n";
  return out;
}

// The UTF-8 text as UTF-16 bytes with the byte-order mark of its order.
std::string Utf16(const std::u16string& text, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return out;
}

TEST(ProfileText, ReadsLinesByTheFormsRules) {
  EXPECT_EQ(Listed("lost=before any section\n"
                   "; Name=commented\n"
                   "[Headers]\r\n"
                   "  Name = spaced value \t\r\n"
                   "Quoted=\"kept 'inner' quotes\"\r"
                   "Single='x'\n"
                   "Half=\"open\n"
                   "Empty=\n"
                   "novalue\n"
                   "=nameless\n"
                   "  [ Other ]  \n"
                   "name=other section\n"
                   "[HEADERS\n"
                   "Name=second section of the name, in its place\n"),
            "4 Headers Name=spaced value\n"
            "5 Headers Quoted=kept 'inner' quotes\n"
            "6 Headers Single=x\n"
            "7 Headers Half=\"open\n"
            "8 Headers Empty=\n"
            "12 Other name=other section\n"
            "14 HEADERS Name=second section of the name, in its place\n");
  EXPECT_EQ(Narrow(ReadProfileText("[a]\n[b]\n[A]\n").sections[2]), "A");
}

TEST(ProfileText, EveryEncodingGivesTheSameLines) {
  const std::string expected = "3 Headers Referrer-Policy=origin\n4 Headers X-UA-Compatible=\xC3\xA9\n";
  const std::u16string text = u"; \u00e9\r\n[Headers]\r\nReferrer-Policy=origin\r\nX-UA-Compatible=\u00e9\r\n";
  const std::string utf8 = "; \xC3\xA9\r\n[Headers]\r\nReferrer-Policy=origin\r\nX-UA-Compatible=\xC3\xA9\r\n";
  for (const auto& [label, bytes] : {std::pair<const char*, std::string>{"no mark", utf8},
                                     {"UTF-8 mark", "\xEF\xBB\xBF" + utf8},
                                     {"UTF-16 LE", Utf16(text, false)},
                                     {"UTF-16 BE", Utf16(text, true)},
                                     {"UTF-16 LE, odd last byte", Utf16(text, false) + "x"}}) {
    SCOPED_TRACE(label);
    EXPECT_EQ(Listed(bytes), expected);
  }
  // A mark before the first section hides nothing.
  EXPECT_EQ(Listed("\xEF\xBB\xBF[Headers]\nReferrer-Policy=origin\n"), "2 Headers Referrer-Policy=origin\n");
  EXPECT_EQ(Listed(Utf16(u"[Headers]\nReferrer-Policy=origin", false)), "2 Headers Referrer-Policy=origin\n");
  EXPECT_EQ(Listed("\xFF\xFE"), "");
}

}  // namespace
