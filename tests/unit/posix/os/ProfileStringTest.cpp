#include "platform/WinApi.h"
#include "tests/TextConversion.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <unistd.h>

namespace {

using test_text::Narrow;
using test_text::Wide;

class ProfileString : public testing::Test {
 protected:
  void Write(const std::string& bytes) { std::ofstream(m_path, std::ios::binary) << bytes; }
  void TearDown() override { unlink(m_path.c_str()); }

  // The call's text and result, for a single value or a 0-separated list.
  std::pair<std::u16string, DWORD> Read(LPCWSTR section, LPCWSTR key, LPCWSTR fallback = nullptr,
                                        DWORD size = 256) {
    std::u16string out(size, u'#');
    const DWORD got = GetPrivateProfileStringW(section, key, fallback, out.data(), size, Wide(m_path));
    // A list runs to its first two 0s in a row, a value to its length.
    const bool list = section == nullptr || key == nullptr;
    const size_t end = out.find(std::u16string(2, u'\0'));
    out.resize(list ? (end == std::u16string::npos ? out.size() : end + 2) : got);
    return {out, got};
  }

  std::string m_path = ::testing::TempDir() + "velmar-profile-" + std::to_string(getpid()) + ".ini";
};

TEST_F(ProfileString, ReadsValuesByTheFilesRules) {
  Write("\xEF\xBB\xBF"
        "lost=before any section\n"
        "; Name=commented\n"
        "[Headers]\r\n"
        "  Name = spaced value \t\r\n"
        "name=second of the same name\n"
        "Quoted=\"kept 'inner' quotes\"\r"
        "Single='x'\n"
        "Half=\"open\n"
        "Empty=\n"
        "novalue\n"
        "=nameless\n"
        "  [ Other ]  \n"
        "name=other section\n"
        "[HEADERS]\n"
        "Late=merged into the first\n");
  const struct {
    LPCWSTR section;
    LPCWSTR key;
    std::u16string value;
  } cases[] = {
      {u"Headers", u"Name", u"spaced value"},
      {u"headers", u"NAME", u"spaced value"},
      {u"Headers", u"Quoted", u"kept 'inner' quotes"},
      {u"Headers", u"Single", u"x"},
      {u"Headers", u"Half", u"\"open"},
      {u"Headers", u"Empty", u""},
      {u"Headers", u"Late", u"merged into the first"},
      {u"Other", u"name", u"other section"},
      {u"Headers", u"lost", u"(default)"},
      {u"Headers", u"; Name", u"(default)"},
      {u"Headers", u"novalue", u"(default)"},
      {u"Missing", u"name", u"(default)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.key));
    EXPECT_EQ(Read(c.section, c.key, u"(default)").first, c.value);
  }
}

TEST_F(ProfileString, ListsSectionsAndKeysOnceEach) {
  Write("[One]\na=1\nB=2\nA=3\n[two]\nc=4\n[one]\nd=5\n[empty]\n");
  EXPECT_EQ(Read(nullptr, nullptr),
            (std::pair<std::u16string, DWORD>(std::u16string(u"One\0two\0empty\0\0", 15), 14)));
  EXPECT_EQ(Read(u"ONE", nullptr), (std::pair<std::u16string, DWORD>(std::u16string(u"a\0B\0d\0\0", 7), 6)));
  EXPECT_EQ(Read(u"none", nullptr), (std::pair<std::u16string, DWORD>(std::u16string(u"\0\0", 2), 0)));
}

TEST_F(ProfileString, CutsWhatDoesNotFitAsDocumented) {
  Write("[s]\nkey=abcdef\nlonger=x\n");
  // A value: cut, 0-terminated, nSize - 1.
  EXPECT_EQ(Read(u"s", u"key", nullptr, 4), (std::pair<std::u16string, DWORD>(u"abc", 3)));
  // A list: the last name cut and two 0s, nSize - 2.
  EXPECT_EQ(Read(u"s", nullptr, nullptr, 7), (std::pair<std::u16string, DWORD>(std::u16string(u"key\0l\0\0", 7), 5)));
  EXPECT_EQ(Read(u"s", u"key", nullptr, 0).second, 0u);
}

TEST_F(ProfileString, AMissingFileGivesTheDefaultWithoutTrailingBlanks) {
  EXPECT_EQ(Read(u"s", u"key", u"fallback  "), (std::pair<std::u16string, DWORD>(u"fallback", 8)));
  EXPECT_EQ(Read(u"s", u"key"), (std::pair<std::u16string, DWORD>(u"", 0)));
  EXPECT_EQ(Read(nullptr, nullptr), (std::pair<std::u16string, DWORD>(std::u16string(u"\0\0", 2), 0)));
}

}  // namespace
