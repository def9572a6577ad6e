// The browser families: which names belong to one, and the arguments that
// run each as an instance of its own.
#include "app/browser/BrowserFamily.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string Utf8(const CString& text) {
  std::string out;
  for (int k = 0; k < text.GetLength(); ++k) out += static_cast<char>(text[k]);
  return out;
}

TEST(BrowserFamilyTest, NamesWithAndWithoutTheirWindowsEnding) {
  const struct {
    const char16_t* name;
    BrowserFamily family;
  } cases[] = {
      {u"chromium", BrowserFamily::kChromium},
      {u"google-chrome-stable", BrowserFamily::kChromium},
      {u"msedge.exe", BrowserFamily::kChromium},
      {u"chrome.EXE", BrowserFamily::kChromium},
      {u"vivaldi-snapshot", BrowserFamily::kChromium},
      {u"firefox", BrowserFamily::kFirefox},
      {u"FIREFOX.EXE", BrowserFamily::kFirefox},
      {u"firefox-developer-edition", BrowserFamily::kFirefox},
      // Only the ending's letter case is free; the name's own is not.
      {u"Firefox", BrowserFamily::kUnknown},
      {u".exe", BrowserFamily::kUnknown},
      {u"firefox.exe.exe", BrowserFamily::kUnknown},
      {u"chromium.sh", BrowserFamily::kUnknown},
      {u"xdg-open", BrowserFamily::kUnknown},
      {u"iexplore.exe", BrowserFamily::kUnknown},
      {u"firef\u00F6x", BrowserFamily::kUnknown},
      {u"", BrowserFamily::kUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(FamilyOfName(c.name), c.family) << Utf8(c.name);
}

TEST(BrowserFamilyTest, TheFirstKnownNameTellsTheFamily) {
  const struct {
    std::vector<CString> names;
    BrowserFamily family;
  } cases[] = {
      {{u"x-www-browser", u"x-www-browser", u"chromium"}, BrowserFamily::kChromium},
      {{u"firefox", u"usr-bin-snap"}, BrowserFamily::kFirefox},
      {{u"firefox", u"chromium"}, BrowserFamily::kFirefox},
      {{u"sensible-browser", u"browser-wrapper"}, BrowserFamily::kUnknown},
      {{}, BrowserFamily::kUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(FamilyOfNames(c.names), c.family) << Utf8(c.names.empty() ? CString() : c.names[0]);
}

TEST(DedicatedInstanceTest, EachFamilyGetsItsProfileAndFlags) {
  const CString profile = u"/run/user/1000/velmar profile";
  const std::vector<CString> chromium = DedicatedInstanceArguments(BrowserFamily::kChromium, profile);
  ASSERT_FALSE(chromium.empty());
  EXPECT_EQ(chromium[0], CString(u"--user-data-dir=/run/user/1000/velmar profile"));
  for (const char16_t* flag : {u"--no-first-run", u"--no-default-browser-check", u"--disable-sync", u"--new-window"})
    EXPECT_NE(std::find(chromium.begin(), chromium.end(), CString(flag)), chromium.end()) << Utf8(flag);
  for (const CString& arg : chromium) EXPECT_NE(arg, CString(u"--no-sandbox"));

  EXPECT_EQ(DedicatedInstanceArguments(BrowserFamily::kFirefox, profile),
            (std::vector<CString>{u"--new-instance", u"--profile", profile}));
  EXPECT_TRUE(DedicatedInstanceArguments(BrowserFamily::kUnknown, profile).empty());
}

}  // namespace
