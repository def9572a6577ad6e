/*
 * Checks the platform layer's conversions between UTF-8 and UTF-16, its comparison without case,
 * and its hexadecimal scan. Most tests walk a table of inputs and expected results. Decode and
 * Encode call the conversion twice, once to measure and once to write, and expect both counts to
 * agree, so rows that use them test the measuring too. Terminators, tight buffers and refused
 * arguments are tested by calling the conversion functions directly.
 */
#include "platform/WinApi.h"
#include "platform/posix/os/KernelObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {


std::u16string Decode(const std::string& bytes, UINT codePage = CP_UTF8) {
  int length = static_cast<int>(bytes.size());
  // No output buffer and a room of 0 ask for the number of units needed. The explicit byte count
  // keeps embedded zeros as text and adds no terminator.
  int needed = MultiByteToWideChar(codePage, 0, bytes.data(), length, nullptr, 0);
  std::u16string text(static_cast<size_t>(needed), u'\0');
  int written = MultiByteToWideChar(codePage, 0, bytes.data(), length, text.data(), needed);
  EXPECT_EQ(written, needed);
  return text;
}

std::string Encode(const std::u16string& text, BOOL* usedDefault = nullptr) {
  int length = static_cast<int>(text.size());
  int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(needed), '\0');
  // Only the writing call receives usedDefault, so the flag a test sees comes from the conversion
  // itself.
  int written = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, bytes.data(), needed, nullptr, usedDefault);
  EXPECT_EQ(written, needed);
  return bytes;
}

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::u16string text;
};

TEST(PlatformText, DecodesWellFormedAndReplacesIllFormedUtf8) {
  const std::u16string R(1, u'\xFFFD');
  // The number of replacements matters as much as their presence. C0 can never start a character,
  // so C0 AE gives two; 80 may not follow E0, so E0 80 AE gives three; but E4 B8 is a good start
  // cut short and gives just one.
  const DecodeCase cases[] = {
      {"ascii", "a/b.c", u"a/b.c"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE4\xB8\xAD", u"\u4E2D"},
      {"four bytes as a pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"range edges", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF",
       u"\u0080\u07FF\u0800\uD7FF\uE000\uFFFF"},
      {"first and last supplementary", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", u"\xD800\xDC00\xDBFF\xDFFF"},
      {"embedded zero kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"overlong dot", "\xC0\xAE", R + R},
      {"overlong slash", "\xC1\xAF", R + R},
      {"overlong three-byte dot", "\xE0\x80\xAE", R + R + R},
      {"overlong four-byte slash", "\xF0\x80\x80\xAF", R + R + R + R},
      {"surrogate D800", "\xED\xA0\x80", R + R + R},
      {"surrogate DFFF", "\xED\xBF\xBF", R + R + R},
      {"past U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"lead F5", "\xF5\x80\x80\x80", R + R + R + R},
      {"FE and FF", "\xFE\xFF", R + R},
      {"stray continuation", "a\x80z", u"a" + R + u"z"},
      {"truncated at end", "a\xE4\xB8", u"a" + R},
      {"truncated before ascii", "\xE4\xB8/", R + u"/"},
      {"truncated four-byte before dot", "\xF0\x9F\x98.", R + u"."},
      {"lead before lead", "\xC3\xC3\xA9", R + u"\u00E9"},
  };
  for (const DecodeCase& c : cases) EXPECT_EQ(Decode(c.bytes), c.text) << c.name;
}

// Every ASCII unit that comes out must be an ASCII byte that went in, in the
// same order: no byte sequence, however broken, may yield '.', '/' or any
// other ASCII character.
TEST(PlatformText, AsciiComesOnlyFromAsciiBytes) {
  // Keeps the ASCII part of both sides and compares them in order. For E4 2F both sides are "/";
  // for C0 AE both are empty, and a decoder that let the overlong dot through would differ.
  auto check = [](const std::string& bytes) {
    std::u16string asciiOut;
    for (char16_t c : Decode(bytes))
      if (c < 0x80) asciiOut += c;
    std::u16string asciiIn;
    for (char b : bytes)
      if (static_cast<unsigned char>(b) < 0x80) asciiIn += static_cast<char16_t>(b);
    return asciiOut == asciiIn;
  };
  // Failures are counted, so a broken decoder gives one message and not one for each of more than
  // a million sequences.
  int failures = 0;
  for (int a = 0x80; a <= 0xFF; ++a)
    for (int b = 0; b <= 0xFF; ++b) {
      failures += check({static_cast<char>(a), static_cast<char>(b)}) ? 0 : 1;
      // The last two bytes are sampled: '.' and '/', and values at the edges where the permitted
      // range of a following byte begins or ends, such as 8F and 90 or 9F and A0.
      for (int c : {0x2E, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xAF, 0xBF, 0xC0})
        for (int d : {0x2F, 0x80, 0xAE, 0xBF})
          failures += check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)})
                          ? 0
                          : 1;
    }
  EXPECT_EQ(failures, 0);
}

TEST(PlatformText, AnsiCodePagesAreUtf8) {
  // The input joins a valid character and an overlong one, so the code pages must agree on
  // replacement as well.
  EXPECT_EQ(Decode("\xC3\xA9\xC0\xAE", CP_ACP), Decode("\xC3\xA9\xC0\xAE", CP_UTF8));
  EXPECT_EQ(Decode("\xC3\xA9\xC0\xAE", CP_THREAD_ACP), Decode("\xC3\xA9\xC0\xAE", CP_UTF8));
  char bytes[8] = {};
  EXPECT_EQ(WideCharToMultiByte(CP_THREAD_ACP, 0, u"\u00E9", 1, bytes, 8, nullptr, nullptr), 2);
  // One unit was converted by count, so no terminator is written and the string is built from the
  // returned length.
  EXPECT_EQ(std::string(bytes, 2), "\xC3\xA9");
}

TEST(PlatformText, DecodeCountsRoomAndTerminator) {
  // -1: up to and including the first 0 byte.
  WCHAR out[8];
  // Counts 'a', the accented letter and the terminator: 3 units from 4 bytes.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xC3\xA9", -1, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xC3\xA9", -1, out, 8), 3);
  EXPECT_EQ(std::u16string(out, 3), std::u16string(u"a\u00E9\0", 3));
  // Stops at the embedded zero, giving 'a', 'b' and the terminator; "cd" is not reached.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab\0cd", -1, out, 8), 3);

  // Exactly enough room, then one unit too little.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, out, 2), 2);
  // Cleared first, so that the check below cannot pass on an error left by an earlier call.
  SetLastError(0);
  // The character needs a surrogate pair. With room for one unit the call fails and returns 0, not
  // a count of 1 for half the pair.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", 4, out, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // A length of 0, a null source and a code page other than the supported ones each return 0.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 0, out, 8), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, out, 8), 0);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, out, 8), 0);
}

TEST(PlatformText, EncodesUtf8WithDefaultCharForLoneSurrogates) {
  // A surrogate without its partner has no UTF-8 form and becomes one '?', so a reversed pair
  // gives two. In the row of a high surrogate before 'A' the literal is split, because 'A' would
  // otherwise be read as another digit of the escape.
  struct Case {
    const char* name;
    std::u16string text;
    std::string bytes;
    BOOL usedDefault;
  } cases[] = {
      {"ascii", u"/a.b", "/a.b", FALSE},
      {"two and three bytes", u"\u00E9\u4E2D", "\xC3\xA9\xE4\xB8\xAD", FALSE},
      {"range edges", u"\u007F\u0080\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", FALSE},
      {"pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80", FALSE},
      {"lone high", u"\xD800", "?", TRUE},
      {"lone low", u"a\xDC00z", "a?z", TRUE},
      {"high then ascii", u"\xD83D" u"A", "?A", TRUE},
      {"reversed pair", u"\xDE00\xD83D", "??", TRUE},
      {"embedded zero kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3), FALSE},
  };
  for (const Case& c : cases) {
    // Neither TRUE nor FALSE, so the check fails if the call leaves the flag unwritten.
    BOOL used = 2;
    EXPECT_EQ(Encode(c.text, &used), c.bytes) << c.name;
    EXPECT_EQ(used, c.usedDefault) << c.name;
  }
}

TEST(PlatformText, EncodeCountsRoomAndTerminator) {
  char out[8];
  // With -1 the terminator is counted: two bytes for the letter and one for the zero.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, nullptr, 0, nullptr, nullptr), 3);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u00E9", -1, out, 8, nullptr, nullptr), 3);
  EXPECT_EQ(std::string(out, 3), std::string("\xC3\xA9\0", 3));
  // The length of 1 leaves the terminator out, so three bytes are exactly enough; with room for
  // two the call below fails.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u4E2D", 1, out, 3, nullptr, nullptr), 3);
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u4E2D", 1, out, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"x", 0, out, 8, nullptr, nullptr), 0);
}

TEST(PlatformText, EncodeThenDecodeGivesTextBack) {
  // The second text covers UTF-8 forms of one, two, three and four bytes.
  for (const std::u16string& text : {std::u16string(u"index.html"), std::u16string(u"caf\u00E9/\u4E2D\xD83D\xDE00")})
    EXPECT_EQ(Decode(Encode(text)), text);
}

TEST(PlatformText, CompareNoCaseFoldsAsciiOnly) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int sign;
  } cases[] = {
      {u"GET", u"get", 0},  {u"Content-Type", u"content-TYPE", 0}, {u"", u"", 0},
      {u"a", u"B", -1},     {u"B", u"a", 1},                       {u"abc", u"abcd", -1},
      {u"abcd", u"ABC", 1},
      // Folding goes to lower case: '[' lies between 'Z' and 'a'.
      {u"[", u"A", -1},
      // Only A to Z fold.
      {u"\u00C9", u"\u00E9", -1}, {u"\u0130", u"i", 1},
  };
  for (const Case& c : cases) {
    int r = _wcsicmp(c.a, c.b);
    // Only the sign of the result is compared, not its size. For '[' (5B) against 'A', folded to
    // 'a' (61), it is -1; folding to upper case would compare with 41 and give 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << std::string(c.a, c.a + std::char_traits<char16_t>::length(c.a));
  }
}

TEST(PlatformText, ScanHexReadsLikeTheFormattedScan) {
  // Marks a value the scan must leave alone when it returns 0.
  constexpr UINT kUntouched = 0xDEADBEEF;
  // The width counts the sign and the 0x prefix but not leading white space. So "-0x1" in width 4
  // is read whole and wraps to FFFFFFFF, while "0x41" in width 2 ends after the prefix and gives
  // 0. A width of 0 sets no limit.
  struct Case {
    const char16_t* text;
    int width;
    int result;
    UINT value;
  } cases[] = {
      {u"41", 2, 1, 0x41},
      {u"4G", 2, 1, 0x4},
      {u"fF", 2, 1, 0xFF},
      {u"4142", 2, 1, 0x41},
      {u"12/x", 4, 1, 0x12},
      {u"1234", 4, 1, 0x1234},
      {u"12345", 4, 1, 0x1234},
      {u" 7", 2, 1, 0x7},
      {u"\t\n\v\f\r 1234", 4, 1, 0x1234},  // white space does not count in the width
      {u"-1", 2, 1, 0xFFFFFFFF},
      {u"-1", 1, 0, kUntouched},  // the sign takes the whole width
      {u"+A", 2, 1, 0xA},
      {u"-0x1", 4, 1, 0xFFFFFFFF},
      {u"0x1F", 4, 1, 0x1F},
      {u"0X1f", 4, 1, 0x1F},
      {u"0x41", 2, 1, 0x0},  // the width ends the field after the prefix
      {u"0x", 4, 1, 0x0},
      {u"0xZ", 4, 1, 0x0},
      {u"GZ", 2, 0, kUntouched},
      {u"", 2, 0, kUntouched},
      {u"   ", 2, 0, kUntouched},
      {u"-", 2, 0, kUntouched},
      {u"-G", 2, 0, kUntouched},
      {u"x1", 2, 0, kUntouched},
      {u"\u00A01", 2, 0, kUntouched},  // 160 is not white space for the scan
      {u"FFFFFFFF", 0, 1, 0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    // Set anew for each row, so that a value from the row before cannot pass for an untouched one.
    UINT value = kUntouched;
    std::string label(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(ScanHex(c.text, c.width, &value), c.result) << label << " width " << c.width;
    EXPECT_EQ(value, c.value) << label << " width " << c.width;
  }
}

}  // namespace
