#include "app/browser/BrowserFamily.h"
#include "platform/CommandLine.h"
#include "platform/posix/browser/BrowserSearch.h"
#include "platform/posix/os/Utf8Text.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Command = std::vector<std::string>;

// The family the launcher tells from the names a program goes by.
BrowserFamily FamilyOf(const std::vector<std::string>& names) {
  std::vector<CString> texts;
  for (const std::string& name : names) texts.push_back(CString(FromUtf8(name)));
  return FamilyOfNames(texts);
}

class InFolder : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text, mode_t mode = 0755) {
    const std::string path = m_temp.Write(name, text);
    chmod(path.c_str(), mode);
    return path;
  }

  test::TempFolder m_temp{"velmar-browser"};
  const std::string& m_dir = m_temp.Path();
};

// ---- the names a program goes by ------------------------------------------------

class ProgramNamesTest : public InFolder {};

TEST_F(ProgramNamesTest, TheFileNameThenThoseAlongItsSymlinkChain) {
  const std::string chromium = Write("opt/chromium", "#!/bin/sh\n");
  const std::string plain = Write("opt/browser-wrapper", "#!/bin/sh\n");
  const std::string snap = Write("snap/usr-bin-snap", "#!/bin/sh\n");
  std::filesystem::create_directories(m_dir + "/bin");
  std::filesystem::create_directories(m_dir + "/alternatives");
  // x-www-browser -> alternatives/x-www-browser -> ../opt/chromium, the way
  // Debian's alternatives link a generic name to the real browser.
  std::filesystem::create_symlink("../opt/chromium", m_dir + "/alternatives/x-www-browser");
  std::filesystem::create_symlink(m_dir + "/alternatives/x-www-browser", m_dir + "/bin/x-www-browser");
  // A name the table knows that links to a launcher it does not.
  std::filesystem::create_symlink(snap, m_dir + "/bin/firefox");
  std::filesystem::create_symlink(plain, m_dir + "/bin/sensible-browser");
  std::filesystem::create_symlink("loop-b", m_dir + "/bin/loop-a");
  std::filesystem::create_symlink("loop-a", m_dir + "/bin/loop-b");

  const struct {
    std::string path;
    BrowserFamily family;
  } cases[] = {
      {chromium, BrowserFamily::kChromium},
      {"/usr/bin/google-chrome-stable", BrowserFamily::kChromium},
      {"/usr/bin/microsoft-edge", BrowserFamily::kChromium},
      {"/usr/bin/brave-browser", BrowserFamily::kChromium},
      {"/mnt/c/Program Files/Microsoft/Edge/msedge.exe", BrowserFamily::kChromium},
      {"/mnt/c/Program Files/Mozilla Firefox/FIREFOX.EXE", BrowserFamily::kFirefox},
      {"/usr/bin/.exe", BrowserFamily::kUnknown},
      {"/opt/vivaldi/vivaldi", BrowserFamily::kChromium},
      {"/usr/bin/firefox-esr", BrowserFamily::kFirefox},
      {m_dir + "/bin/x-www-browser", BrowserFamily::kChromium},
      {m_dir + "/bin/firefox", BrowserFamily::kFirefox},
      {m_dir + "/bin/sensible-browser", BrowserFamily::kUnknown},
      {m_dir + "/bin/loop-a", BrowserFamily::kUnknown},
      {"/usr/bin/xdg-open", BrowserFamily::kUnknown},
      {"/usr/bin/chromium.sh", BrowserFamily::kUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(FamilyOf(ProgramNames(c.path)), c.family) << c.path;

  EXPECT_EQ(ProgramNames(m_dir + "/bin/x-www-browser"),
            (std::vector<std::string>{"x-www-browser", "x-www-browser", "chromium"}));
  EXPECT_EQ(ProgramNames("/nonexistent/msedge.exe"), std::vector<std::string>{"msedge.exe"});
  EXPECT_EQ(ProgramNames(m_dir + "/bin/loop-a").size(), 40u);  // a circle of links ends
}

// ---- the order of the search --------------------------------------------------

class FindBrowserTest : public InFolder {
 protected:
  // A folder of fake programs for PATH.
  std::string Bin(const std::string& name, const std::vector<std::string>& programs) {
    const std::string dir = m_dir + "/" + name;
    std::filesystem::create_directories(dir);
    for (const std::string& program : programs) Write(name + "/" + program, "#!/bin/sh\nexit 0\n");
    return dir;
  }

  // An xdg-settings that names the desktop file id and exits with status.
  void FakeXdgSettings(const std::string& bin, const std::string& id, int status = 0) {
    Write(bin.substr(m_dir.size() + 1) + "/xdg-settings",
          "#!/bin/sh\n[ \"$1 $2\" = 'get default-web-browser' ] || exit 2\necho '" + id + "'\nexit " +
              std::to_string(status) + "\n");
  }

  std::optional<FoundBrowser> Find(const char* browser, const std::string& path) {
    BrowserEnvironment env;
    env.browser = browser;
    env.path = path.c_str();
    env.home = m_home.c_str();
    env.dataDirs = m_dataDirs.c_str();
    return FindBrowser(env);
  }

  std::string m_home = "/nonexistent-home";
  std::string m_dataDirs = "/nonexistent-data";
};

TEST_F(FindBrowserTest, BrowserVariableThenDesktopDefaultThenGenericThenCommonNamesThenXdgOpen) {
  const std::string all = Bin("all", {"x-www-browser", "chromium", "firefox", "vivaldi", "xdg-open"});
  const std::string names = Bin("names", {"firefox", "google-chrome", "xdg-open"});
  const std::string edge = Bin("edge", {"firefox-esr", "microsoft-edge"});
  const std::string last = Bin("last", {"xdg-open"});
  const std::string none = Bin("none", {});
  Write("none/chromium", "not executable", 0644);
  const std::string desktop = Bin("desktop", {"x-www-browser", "vivaldi"});
  FakeXdgSettings(desktop, "my-vivaldi.desktop");
  const std::string failing = Bin("failing", {"x-www-browser", "vivaldi"});
  FakeXdgSettings(failing, "my-vivaldi.desktop", 1);
  const std::string missing = Bin("missing", {"x-www-browser"});
  FakeXdgSettings(missing, "my-vivaldi.desktop");
  m_home = m_dir + "/home";
  Write("home/.local/share/applications/my-vivaldi.desktop",
        "[Desktop Entry]\nName=Vivaldi\nExec=vivaldi --flag %U\n");

  const struct {
    const char* browser;
    std::string path;
    Command command;
    BrowserFamily family;
    Command missing;  // the BROWSER entries' programs passed over
  } cases[] = {
      {"firefox", all, {all + "/firefox"}, BrowserFamily::kFirefox, {}},
      {"no-such-browser:/nonexistent/browser:chromium --incognito %s",
       all,
       {all + "/chromium", "--incognito"},
       BrowserFamily::kChromium,
       {"no-such-browser", "/nonexistent/browser"}},
      {"no-such-browser", all, {all + "/x-www-browser"}, BrowserFamily::kUnknown, {"no-such-browser"}},
      {"", all, {all + "/x-www-browser"}, BrowserFamily::kUnknown, {}},
      {"::", all, {all + "/x-www-browser"}, BrowserFamily::kUnknown, {}},
      {nullptr, desktop, {desktop + "/vivaldi", "--flag"}, BrowserFamily::kChromium, {}},
      {nullptr, failing, {failing + "/x-www-browser"}, BrowserFamily::kUnknown, {}},
      {nullptr, missing, {missing + "/x-www-browser"}, BrowserFamily::kUnknown, {}},
      {nullptr, names, {names + "/google-chrome"}, BrowserFamily::kChromium, {}},
      {nullptr, edge, {edge + "/microsoft-edge"}, BrowserFamily::kChromium, {}},
      {nullptr, none + ":" + last, {last + "/xdg-open"}, BrowserFamily::kUnknown, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.browser ? c.browser : "(unset)") + " on " + c.path);
    const std::optional<FoundBrowser> found = Find(c.browser, c.path);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->command, c.command);
    EXPECT_EQ(FamilyOf(found->names), c.family);
    EXPECT_EQ(found->missing, c.missing);
  }
  EXPECT_FALSE(Find(nullptr, none).has_value());
}

TEST_F(FindBrowserTest, DesktopFileFromTheFirstDataFolderThatHasIt) {
  const std::string bin = Bin("bin", {"firefox", "chromium"});
  FakeXdgSettings(bin, "browser.desktop");
  m_home = m_dir + "/home";
  m_dataDirs = m_dir + "/share-a:" + m_dir + "/share-b";
  Write("share-a/applications/browser.desktop", "[Desktop Entry]\nExec=firefox %u\n");
  Write("share-b/applications/browser.desktop", "[Desktop Entry]\nExec=chromium %U\n");
  EXPECT_EQ(Find(nullptr, bin)->command, Command{bin + "/firefox"});

  // The user's own data folder comes before the system's.
  Write("home/.local/share/applications/browser.desktop", "[Desktop Entry]\nExec=chromium\n");
  EXPECT_EQ(Find(nullptr, bin)->command, Command{bin + "/chromium"});
}

TEST(DesktopEntryTest, ExecLineWithQuotingEscapesAndFieldCodes) {
  const struct {
    const char* text;
    Command command;
  } cases[] = {
      {"[Desktop Entry]\nExec=/usr/bin/chromium %U\n", {"/usr/bin/chromium"}},
      {"[Desktop Entry]\r\nName=B\r\nExec = \"/opt/My Browser/run\" --x=\"a \\\"b\\\"\" %u\r\n",
       {"/opt/My Browser/run", "--x=a \"b\""}},
      {"[Desktop Entry]\nExec=browser --label=100%% --file=%f\n", {"browser", "--label=100%", "--file="}},
      {"[Desktop Entry]\nExec=my\\sbrowser %i %c %k\n", {"my", "browser"}},
      // The value's \\ is one backslash before the quoting rules see it.
      {"[Desktop Entry]\nExec=/opt/a\\\\b \"c\\\\\\\\d\"\n", {"/opt/a\\b", "c\\d"}},
      // Only the entry's own group counts, and only the key named exactly Exec.
      {"[Desktop Action new-window]\nExec=other --new-window\n[Desktop Entry]\nTryExec=x\nExec[de]=y\nExec=real\n",
       {"real"}},
      {"[Desktop Entry]\nName=No command\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(DesktopEntryCommand(c.text), c.command) << c.text;
}

// ---- the found command ------------------------------------------------------------

TEST(BrowserCommandTest, FoundCommandSplitsBackIntoItsWords) {
  EXPECT_EQ(SplitCommandLine(FoundBrowserCommand({{"/opt/my apps/firefox", "-P x"}, {"firefox"}, {}})),
            (std::vector<std::u16string>{u"/opt/my apps/firefox", u"-P x"}));
}

}  // namespace
