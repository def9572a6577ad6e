// The preferences a new Firefox profile is seeded with, and a user's own
// user.js kept as it is.
#include "app/browser/FirefoxPreferences.h"

#include "platform/posix/os/Utf8Text.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

CString Text(const std::string& utf8) { return CString(FromUtf8(utf8)); }

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FirefoxPreferencesTest : public testing::Test {
 protected:
  test::TempFolder m_temp{"velmar-firefox"};
  const std::string& m_dir = m_temp.Path();
};

TEST_F(FirefoxPreferencesTest, ProfileIsSeededOnceAndKeptAsTheUserLeftIt) {
  SeedFirefoxProfile(Text(m_dir));
  const std::string userJs = FileText(m_dir + "/user.js");
  EXPECT_EQ(userJs, QuietFirefoxPreferences());
  for (const char* pref : {"datareporting.policy.firstRunURL", "browser.aboutwelcome.enabled",
                           "browser.shell.checkDefaultBrowser", "startup.homepage_override_url",
                           "browser.startup.couldRestoreSession.count"})
    EXPECT_NE(userJs.find(std::string("user_pref(\"") + pref + "\""), std::string::npos) << pref;
  // An earlier version's own file is brought up to date.
  const std::string earlier = userJs.substr(0, userJs.find('\n') + 1) + "user_pref(\"browser.startup.page\", 0);\n";
  std::ofstream(m_dir + "/user.js") << earlier;
  SeedFirefoxProfile(Text(m_dir));
  EXPECT_EQ(FileText(m_dir + "/user.js"), QuietFirefoxPreferences());
  std::ofstream(m_dir + "/user.js") << "// mine\n";
  SeedFirefoxProfile(Text(m_dir));
  EXPECT_EQ(FileText(m_dir + "/user.js"), "// mine\n");
}

}  // namespace
