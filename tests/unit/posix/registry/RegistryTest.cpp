#include "platform/WinApi.h"
#include "platform/posix/registry/Registry.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char16_t kBrowserKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE";

class RegistryTest : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& bytes) { return m_temp.Write(name, bytes); }

  // A view of a small mime.types and the given registry file text.
  RegistryView Build(const std::string& regText) {
    const std::string mime = Write("mime.types",
                                   "# comment js\n"
                                   "text/x-first\t\tfoo bar\n"
                                   "text/x-second foo\n"
                                   "application/x-lonely\n"
                                   "text/x-script js # a comment\n");
    return BuildRegistryView(mime, Write("test.reg", regText).c_str());
  }

  // The string value as the system code reads it: open, ask for the size, read.
  static std::optional<std::u16string> Read(const RegistryView& view, HKEY root, const char16_t* path,
                                            const char16_t* name) {
    HKEY key = nullptr;
    if (view.OpenKey(root, path, &key) != ERROR_SUCCESS) return std::nullopt;
    std::optional<std::u16string> text;
    DWORD size = 0;
    if (view.QueryValue(key, name, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      std::vector<BYTE> data(size);
      DWORD type = 0;
      EXPECT_EQ(view.QueryValue(key, name, &type, data.data(), &size), ERROR_SUCCESS);
      EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
      text = std::u16string(reinterpret_cast<const char16_t*>(data.data()), size / 2 - 1);
    }
    EXPECT_EQ(view.CloseKey(key), ERROR_SUCCESS);
    return text;
  }

  static std::optional<std::u16string> TypeOf(const RegistryView& view, const char16_t* extension) {
    return Read(view, HKEY_CLASSES_ROOT, extension, u"Content Type");
  }

  test::TempFolder m_temp{"velmar-registry"};
  const std::string& m_dir = m_temp.Path();
};

const char kHeader[] = "Windows Registry Editor Version 5.00\n";

TEST_F(RegistryTest, MimeTypesFirstTypeWinsAndBuiltInsFillTheGaps) {
  const RegistryView view = Build(kHeader);
  EXPECT_EQ(TypeOf(view, u".foo"), u"text/x-first");
  EXPECT_EQ(TypeOf(view, u".bar"), u"text/x-first");
  EXPECT_EQ(TypeOf(view, u".FOO"), u"text/x-first");
  EXPECT_EQ(TypeOf(view, u".js"), u"text/x-script");  // the file's type, not the built-in one
  EXPECT_EQ(TypeOf(view, u".PNG"), u"image/png");
  EXPECT_EQ(TypeOf(view, u".woff"), u"font/woff");
  EXPECT_EQ(TypeOf(view, u".html"), std::nullopt);  // a page's own types are the response's choice
  EXPECT_EQ(TypeOf(view, u".comment"), std::nullopt);
  HKEY key = nullptr;
  EXPECT_EQ(view.OpenKey(HKEY_CLASSES_ROOT, u".x-lonely", &key), ERROR_FILE_NOT_FOUND);
}

// The extensions that tell a lazily read view from one read at its build.
const char16_t* const kProbedExtensions[] = {u".foo", u".FOO", u".bar", u".js", u".mjs", u".html", u".png",
                                             u".caf\u00E9", u".CAF\u00E9", u".comment", u".x-lonely", u".",
                                             u"foo", u".new"};

// Read at the first use, mime.types gives every extension the type that
// reading it whole at the build gives: and it is read then, not before.
TEST_F(RegistryTest, FileTypesReadAtFirstUseAreThoseReadAtBuild) {
  const std::string mime = m_dir + "/late.types";
  RegistryView lazy = BuildRegistryView(mime, nullptr, TypesLoad::kAtFirstUse);
  Write("late.types",
        "text/x-first\t\tfoo bar\n"
        "text/x-second FOO\n"
        "text/x-script js # mjs\n"
        "text/x-page html\n"
        "text/x-caf\xC3\xA9 caf\xC3\xA9\n");
  const RegistryView eager = BuildRegistryView(mime, nullptr);
  EXPECT_EQ(TypeOf(lazy, u".foo"), std::nullopt) << "not yet asked for";
  for (const char16_t* extension : kProbedExtensions) {
    lazy.AddDeferredType(extension);
    EXPECT_EQ(TypeOf(lazy, extension), TypeOf(eager, extension)) << std::filesystem::path(extension).string();
  }
  EXPECT_EQ(TypeOf(lazy, u".html"), u"text/x-page");
  EXPECT_EQ(TypeOf(lazy, u".CAF\u00C9"), std::nullopt);  // only ASCII letters fold
}

// A registry file that edits HKEY_CLASSES_ROOT finds the file types below its
// edits, read at the build; its warnings are given once.
TEST_F(RegistryTest, RegistryFileThatEditsFileTypesGetsThemUnderneath) {
  const std::string reg = std::string(kHeader) +
                          "[-HKCR\\.foo]\n"
                          "[HKCR\\.bar]\n"
                          "\"Content Type\"=-\n"
                          "[HKCR\\.js]\n"
                          "\"Content Type\"=\"text/mine\"\n"
                          "garbage\n"
                          "[HKCR\\.new]\n"
                          "\"x\"=\"y\"\n";
  testing::internal::CaptureStderr();
  const RegistryView eager = Build(reg);
  const std::string eagerWarnings = testing::internal::GetCapturedStderr();
  testing::internal::CaptureStderr();
  const RegistryView lazy =
      BuildRegistryView(m_dir + "/mime.types", (m_dir + "/test.reg").c_str(), TypesLoad::kAtFirstUse);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), eagerWarnings);
  EXPECT_EQ(std::count(eagerWarnings.begin(), eagerWarnings.end(), '\n'), 1) << eagerWarnings;
  for (const char16_t* extension : kProbedExtensions)
    EXPECT_EQ(TypeOf(lazy, extension), TypeOf(eager, extension)) << std::filesystem::path(extension).string();
  EXPECT_EQ(TypeOf(lazy, u".js"), u"text/mine");
  EXPECT_EQ(TypeOf(lazy, u".foo"), std::nullopt);
  EXPECT_EQ(Read(lazy, HKEY_CLASSES_ROOT, u".new", u"x"), u"y");
}

TEST_F(RegistryTest, WithoutMimeTypesTheBuiltInsRemain) {
  const RegistryView view = BuildRegistryView(m_dir + "/missing.types", nullptr);
  const std::pair<const char16_t*, const char16_t*> builtIns[] = {
      {u".png", u"image/png"},   {u".jpeg", u"image/jpeg"},      {u".woff2", u"font/woff2"},
      {u".txt", u"text/plain"},  {u".pdf", u"application/pdf"},
  };
  for (const auto& [extension, type] : builtIns) EXPECT_EQ(TypeOf(view, extension), type);
}

TEST_F(RegistryTest, BrowserIsTheDefaultValueOfItsAppPathsKey) {
  const RegistryView view = Build(std::string(kHeader) +
                                  "[HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE]\n"
                                  "@=\"/usr/bin/x-www-browser\"\n");
  EXPECT_EQ(Read(view, HKEY_LOCAL_MACHINE, kBrowserKey, nullptr), u"/usr/bin/x-www-browser");
  EXPECT_EQ(Read(view, HKEY_LOCAL_MACHINE, u"software\\MICROSOFT\\windows\\currentversion\\app paths\\iexplore.exe", u""),
            u"/usr/bin/x-www-browser");
  EXPECT_FALSE(view.BrowserLeftAlone());

  const RegistryView none = BuildRegistryView(m_dir + "/missing.types", nullptr);
  HKEY key = nullptr;
  EXPECT_EQ(none.OpenKey(HKEY_LOCAL_MACHINE, kBrowserKey, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(none.BrowserLeftAlone());
}

TEST_F(RegistryTest, OnlyAFileThatNeitherSetsNorRemovesTheBrowserLeavesItAlone) {
  const std::string key =
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE]\n";
  const struct {
    const char* name;
    std::string file;
    bool leftAlone;
  } cases[] = {
      {"file says nothing about the browser", "[HKEY_CLASSES_ROOT\\.md]\n\"Content Type\"=\"text/x\"\n", true},
      {"another value of the key", key + "\"Path\"=\"/usr\"\n", true},
      {"file names a browser", key + "@=\"/opt/other\"\n", false},
      {"file names an empty browser", key + "@=\"\"\n", false},
      {"file removes the value", key + "@=-\n", false},
      {"file removes and remakes the key",
       "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths]\n" + key, false},
  };
  for (const auto& c : cases) {
    const RegistryView view = Build(kHeader + c.file);
    EXPECT_EQ(view.BrowserLeftAlone(), c.leftAlone) << c.name;
    // Left alone, the entry holds no value of its own.
    if (c.leftAlone) {
      EXPECT_EQ(Read(view, HKEY_LOCAL_MACHINE, kBrowserKey, nullptr), std::nullopt) << c.name;
    }
  }
}

TEST_F(RegistryTest, RegistryFileAppliesOnTop) {
  const RegistryView view = Build(
      "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
      "\r\n"
      "; a comment\r\n"
      "[HKEY_CLASSES_ROOT\\.foo]\r\n"
      "\"Content Type\"=\"text/from-file\"\r\n"
      "[hkcr\\.new\\Sub]\r\n"
      "@=\"default\"\r\n"
      "\"Escaped\"=\"a \\\"b\\\" c\\\\d\\e\"\r\n"
      "\"Spaced\" = \"  kept  \"\r\n"
      "\"Twice\"=\"first\"\r\n"
      "\"TWICE\"=\"second\"\r\n"
      "[HKEY_CLASSES_ROOT\\.bar]\r\n"
      "\"content type\"=-\r\n"
      "[-HKEY_CLASSES_ROOT\\.html]\r\n"
      "[-HKCR\\.absent\\deeper]\r\n"
      "[HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE]\r\n"
      "@=\"/opt/browser\"\r\n"
      "[HKEY_CURRENT_USER\\Software\\Velmar]\r\n"
      "\"Empty\"=\"\"\r\n");
  EXPECT_EQ(TypeOf(view, u".foo"), u"text/from-file");
  EXPECT_EQ(Read(view, HKEY_CLASSES_ROOT, u".NEW\\sub", nullptr), u"default");
  EXPECT_EQ(Read(view, HKEY_CLASSES_ROOT, u".new\\sub", u"escaped"), u"a \"b\" c\\d\\e");
  EXPECT_EQ(Read(view, HKEY_CLASSES_ROOT, u".new\\sub", u"Spaced"), u"  kept  ");
  EXPECT_EQ(Read(view, HKEY_CLASSES_ROOT, u".new\\sub", u"twice"), u"second");
  EXPECT_EQ(Read(view, HKEY_CLASSES_ROOT, u".new", nullptr), std::nullopt);  // created, without a value

  HKEY key = nullptr;
  ASSERT_EQ(view.OpenKey(HKEY_CLASSES_ROOT, u".bar", &key), ERROR_SUCCESS);  // the key stays, its value went
  EXPECT_EQ(TypeOf(view, u".bar"), std::nullopt);
  EXPECT_EQ(view.OpenKey(HKEY_CLASSES_ROOT, u".html", &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Read(view, HKEY_LOCAL_MACHINE, kBrowserKey, nullptr), u"/opt/browser");
  EXPECT_EQ(Read(view, HKEY_CURRENT_USER, u"Software\\Velmar", u"Empty"), u"");
}

TEST_F(RegistryTest, DeletedKeyTakesItsSubkeysAndCanBeMadeAgain) {
  const RegistryView view = Build(std::string(kHeader) +
                                  "[HKCR\\.tree\\a\\b]\n@=\"old\"\n"
                                  "[-HKCR\\.tree]\n"
                                  "[HKCR\\.tree\\a]\n@=\"new\"\n");
  EXPECT_EQ(Read(view, HKEY_CLASSES_ROOT, u".tree\\a", nullptr), u"new");
  HKEY key = nullptr;
  EXPECT_EQ(view.OpenKey(HKEY_CLASSES_ROOT, u".tree\\a\\b", &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, LinesNotUnderstoodAreReportedAndSkipped) {
  testing::internal::CaptureStderr();
  const RegistryView view = Build(std::string(kHeader) +
                                  "\"early\"=\"before any key\"\n"  // 2
                                  "[HKCR\\.ok]\n"                   // 3
                                  "garbage\n"                       // 4
                                  "\"unterminated\"=\"x\n"          // 5
                                  "\"n\"=dword:00000001\n"          // 6
                                  "\"bin\"=hex:00,01,\\\n"          // 7
                                  "  02,03\n"                       // 8: rest of line 7
                                  "\"trailing\"=\"x\" junk\n"       // 9
                                  "\"good\"=\"yes\"\n"              // 10
                                  "[HKEY_NOWHERE\\x]\n"             // 11
                                  "\"lost\"=\"v\"\n"                // 12: nowhere to go, not reported again
                                  "[HKCR\\.open\n"                  // 13
                                  "[HKCR\\\\.empty]\n"              // 14
                                  "[-HKCR]\n"                       // 15
                                  "[HKCR\\.ok]\n"                   // 16
                                  "\"after\"=\"applied\"\n");
  const std::string warnings = testing::internal::GetCapturedStderr();
  const std::string file = m_dir + "/test.reg";
  std::string expected;
  for (int line : {2, 4, 5, 6, 7, 9, 11, 13, 14, 15})
    expected += "velmar: registry file " + file + " line " + std::to_string(line) + ": not understood";
  std::string got;
  for (size_t start = 0; start < warnings.size();) {
    const size_t end = warnings.find('\n', start);
    const std::string line = warnings.substr(start, end - start);
    got += line.substr(0, line.find(": not understood") + std::string(": not understood").size());
    start = end == std::string::npos ? warnings.size() : end + 1;
  }
  EXPECT_EQ(got, expected) << warnings;

  EXPECT_EQ(Read(view, HKEY_CLASSES_ROOT, u".ok", u"good"), u"yes");
  EXPECT_EQ(Read(view, HKEY_CLASSES_ROOT, u".ok", u"after"), u"applied");
  EXPECT_EQ(Read(view, HKEY_CLASSES_ROOT, u".ok", u"trailing"), std::nullopt);
  EXPECT_EQ(TypeOf(view, u".foo"), u"text/x-first");
}

TEST_F(RegistryTest, MissingHeaderOrFileIsReportedOnce) {
  testing::internal::CaptureStderr();
  const RegistryView view = Build("[HKCR\\.first]\n@=\"still read\"\n");
  std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(warnings.rfind("velmar: registry file " + m_dir + "/test.reg line 1: ", 0), 0u) << warnings;
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
  EXPECT_EQ(Read(view, HKEY_CLASSES_ROOT, u".first", nullptr), u"still read");

  testing::internal::CaptureStderr();
  const std::string missing = m_dir + "/missing.reg";
  const RegistryView rest = BuildRegistryView(m_dir + "/missing.types", missing.c_str());
  warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(warnings.rfind("velmar: registry file " + missing + ": ", 0), 0u) << warnings;
  EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
  EXPECT_EQ(TypeOf(rest, u".png"), u"image/png");
  EXPECT_TRUE(rest.BrowserLeftAlone());
}

TEST_F(RegistryTest, Utf16RegistryFilesAreRead) {
  const std::u16string text = u"\uFEFFWindows Registry Editor Version 5.00\r\n[HKCR\\.wide]\r\n@=\"gr\u00FC\u00DF\"\r\n";
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  const RegistryView view = Build(bytes);
  EXPECT_EQ(Read(view, HKEY_CLASSES_ROOT, u".wide", nullptr), u"gr\u00FC\u00DF");
}

TEST_F(RegistryTest, QueryValueReportsSizesAndErrors) {
  const RegistryView view = Build(std::string(kHeader) + "[HKCR\\.sz]\n\"v\"=\"abc\"\n");
  HKEY key = nullptr;
  ASSERT_EQ(view.OpenKey(HKEY_CLASSES_ROOT, u".sz", &key), ERROR_SUCCESS);
  for (HKEY predefined : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) EXPECT_NE(key, predefined);

  DWORD size = 0;
  EXPECT_EQ(view.QueryValue(key, u"v", nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 8u);  // three characters and the terminator, in bytes
  EXPECT_EQ(view.QueryValue(key, u"v", nullptr, nullptr, nullptr), ERROR_SUCCESS);

  BYTE data[8] = {};
  size = 6;
  EXPECT_EQ(view.QueryValue(key, u"v", nullptr, data, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(view.QueryValue(key, u"v", nullptr, data, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data)), u"abc");

  EXPECT_EQ(view.QueryValue(key, u"missing", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(view.QueryValue(key, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(view.QueryValue(key, u"v", nullptr, data, nullptr), ERROR_INVALID_PARAMETER);

  // Keys open below open keys, too.
  HKEY below = nullptr;
  EXPECT_EQ(view.OpenKey(HKEY_CLASSES_ROOT, u"", &below), ERROR_SUCCESS);
  EXPECT_EQ(view.OpenKey(below, u".sz", &below), ERROR_SUCCESS);
  EXPECT_EQ(below, key);
  EXPECT_EQ(view.OpenKey(key, u"nothing", &below), ERROR_FILE_NOT_FOUND);

  const HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x7FFFFFF0));
  EXPECT_EQ(view.OpenKey(bogus, u".sz", &below), ERROR_INVALID_HANDLE);
  EXPECT_EQ(view.QueryValue(bogus, u"v", nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(view.CloseKey(bogus), ERROR_INVALID_HANDLE);
  EXPECT_EQ(view.CloseKey(key), ERROR_SUCCESS);
}

TEST(ProcessRegistryTest, RegistryCallsReadTheProcessWideView) {
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u".png", 0, KEY_READ, &key), ERROR_SUCCESS);
  WCHAR type[64] = {};
  DWORD size = sizeof(type);
  ASSERT_EQ(RegQueryValueExW(key, u"Content Type", nullptr, nullptr, reinterpret_cast<BYTE*>(type), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(type), u"image/png");
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExW(key, u"Content Type", &reserved, nullptr, nullptr, &size), ERROR_INVALID_PARAMETER);
}

}  // namespace
