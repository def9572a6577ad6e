#include "platform/CommandLine.h"
#include "platform/posix/os/Utf8Text.h"
#include "platform/browser/BrowserFamily.h"
#include "platform/browser/HandOver.h"
#include "platform/posix/browser/BrowserSearch.h"
#include "platform/posix/browser/TemporaryProfile.h"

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

class TempFolder : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmar-browser-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::string Write(const std::string& name, const std::string& text, mode_t mode = 0755) {
    const std::string path = m_dir + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
    return path;
  }

  std::string m_dir;
};

// ---- the family table --------------------------------------------------------

class FamilyTest : public TempFolder {};

TEST_F(FamilyTest, KnownNamesAndTheirSymlinkChains) {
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
  for (const auto& c : cases) EXPECT_EQ(FamilyOfProgram(c.path), c.family) << c.path;
}

// ---- the order of the search --------------------------------------------------

class FindBrowserTest : public TempFolder {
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
  } cases[] = {
      {"firefox", all, {all + "/firefox"}, BrowserFamily::kFirefox},
      {"no-such-browser:/nonexistent/browser:chromium --incognito %s",
       all,
       {all + "/chromium", "--incognito"},
       BrowserFamily::kChromium},
      {"no-such-browser", all, {all + "/x-www-browser"}, BrowserFamily::kUnknown},
      {"", all, {all + "/x-www-browser"}, BrowserFamily::kUnknown},
      {nullptr, desktop, {desktop + "/vivaldi", "--flag"}, BrowserFamily::kChromium},
      {nullptr, failing, {failing + "/x-www-browser"}, BrowserFamily::kUnknown},
      {nullptr, missing, {missing + "/x-www-browser"}, BrowserFamily::kUnknown},
      {nullptr, names, {names + "/google-chrome"}, BrowserFamily::kChromium},
      {nullptr, edge, {edge + "/microsoft-edge"}, BrowserFamily::kChromium},
      {nullptr, none + ":" + last, {last + "/xdg-open"}, BrowserFamily::kUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.browser ? c.browser : "(unset)") + " on " + c.path);
    const std::optional<FoundBrowser> found = Find(c.browser, c.path);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->command, c.command);
    EXPECT_EQ(found->family, c.family);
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

// ---- the dedicated command ------------------------------------------------------

TEST(BrowserCommandTest, EachFamilyGetsItsProfileAndFlags) {
  const CString profile = u"/run/user/1000/velmar profile";
  const std::vector<CString> chromium = DedicatedInstanceArguments(BrowserFamily::kChromium, profile);
  ASSERT_FALSE(chromium.empty());
  EXPECT_EQ(chromium[0], CString(u"--user-data-dir=/run/user/1000/velmar profile"));
  for (const char16_t* flag : {u"--no-first-run", u"--no-default-browser-check", u"--disable-sync", u"--new-window"})
    EXPECT_NE(std::find(chromium.begin(), chromium.end(), CString(flag)), chromium.end()) << ToUtf8(flag);
  for (const CString& arg : chromium) EXPECT_NE(arg, CString(u"--no-sandbox"));

  EXPECT_EQ(DedicatedInstanceArguments(BrowserFamily::kFirefox, profile),
            (std::vector<CString>{u"--new-instance", u"--profile", profile}));
  EXPECT_TRUE(DedicatedInstanceArguments(BrowserFamily::kUnknown, profile).empty());
}

TEST(BrowserCommandTest, FoundCommandSplitsBackIntoItsWords) {
  EXPECT_EQ(SplitCommandLine(FoundBrowserCommand({{"/opt/my apps/firefox", "-P x"}, BrowserFamily::kFirefox})),
            (std::vector<std::u16string>{u"/opt/my apps/firefox", u"-P x"}));
}

// ---- profile folders ---------------------------------------------------------------

class ProfileTest : public TempFolder {};

// The pid of a process that has ended and been reaped.
pid_t EndedPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

TEST_F(ProfileTest, NewFolderIsPrivateAndNamedAfterItsOwner) {
  EXPECT_EQ(ProfileParent(m_dir.c_str(), "/nonexistent"), m_dir);
  EXPECT_EQ(ProfileParent("relative/dir", m_dir.c_str()), m_dir);
  EXPECT_EQ(ProfileParent(nullptr, nullptr), "/tmp");

  const std::string path = NewProfilePath(m_dir + "/", 1234);
  EXPECT_EQ(path.rfind(m_dir + "/velmar-profile-1234-", 0), 0u) << path;
  EXPECT_NE(NewProfilePath(m_dir, 1234), path);
  const mode_t oldMask = umask(0077);
  const int lockFd = CreateLockedProfileFolder(path);
  umask(oldMask);
  ASSERT_GE(lockFd, 0);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The browser inherits the lock.
  EXPECT_EQ(fcntl(lockFd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(CreateLockedProfileFolder(path), -1);  // never one that is already there
  std::filesystem::create_directory(path + "-empty");
  EXPECT_EQ(CreateLockedProfileFolder(path + "-empty"), -1);  // not even an empty one
  close(lockFd);
}

TEST_F(ProfileTest, StaleCleanupRemovesOnlyFoldersWhoseLockIsFree) {
  const std::string dead = std::to_string(EndedPid());
  const std::string live = std::to_string(getpid());
  // Unlocked, whatever the id in the name: an ended launcher's, and one whose
  // id a running process (this one) has since been given.
  const std::string stale[] = {"velmar-profile-" + dead + "-0a1b2c3d4e5f", "velmar-profile-" + live + "-0a1b2c"};
  for (const std::string& name : stale) Write(name + "/Default/Preferences", "{}");
  // Locked by a launcher whose id means nothing here, as in another PID namespace.
  const std::string held = "velmar-profile-" + dead + "-00ff00ff00ff";
  const int heldFd = CreateLockedProfileFolder(m_dir + "/" + held);
  ASSERT_GE(heldFd, 0);
  Write(held + "/file", "keep");
  const std::string kept[] = {
      held,
      "velmar-profile-" + dead,                    // not a profile folder's name
      "velmar-profile-" + dead + "-not-hex",
      "velmar-profile-x" + dead + "-abc",
      "other-profile-" + dead + "-abc",
  };
  for (const std::string& name : kept) Write(name + "/file", "keep");
  Write("velmar-profile-" + dead + "-abcdef", "a file, not a folder");
  // A link by a profile folder's name is left alone, and so is where it points.
  const std::string target = Write("target/file", "keep");
  std::filesystem::create_directory_symlink(m_dir + "/target", m_dir + "/velmar-profile-" + dead + "-aaaa");

  RemoveStaleProfiles(m_dir);
  close(heldFd);
  for (const std::string& name : stale) EXPECT_FALSE(std::filesystem::exists(m_dir + "/" + name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(m_dir + "/" + name + "/file")) << name;
  EXPECT_TRUE(std::filesystem::is_regular_file(m_dir + "/velmar-profile-" + dead + "-abcdef"));
  EXPECT_TRUE(std::filesystem::is_symlink(m_dir + "/velmar-profile-" + dead + "-aaaa"));
  EXPECT_TRUE(std::filesystem::exists(target));
}

TEST_F(ProfileTest, OwnProfileIsRemovedOnRequest) {
  const std::string path = NewProfilePath(m_dir, getpid());
  const int lockFd = CreateLockedProfileFolder(path);
  ASSERT_GE(lockFd, 0);
  Write(path.substr(m_dir.size() + 1) + "/Default/Cookies", "x");
  KeepOwnProfile(path, lockFd);
  RemoveOwnProfile();
  EXPECT_FALSE(std::filesystem::exists(path));
  RemoveOwnProfile();  // once gone, nothing more to do
}

// ---- when a handed-over page is done with ---------------------------------------------

TEST(HandOverTest, QuitsWhenTheClientsHaveEndedOrNoConnectionWasOpenForLongEnough) {
  HandOverTimes times;
  times.idleMs = 30000;
  times.unusedMs = 60000;
  const int64_t start = 1000000;
  const struct {
    const char* name;
    int open;
    int64_t lastClose;
    uint64_t answered;
    int followed;
    bool followedEnded;
    int64_t now;
    bool done;
  } cases[] = {
      {"clients followed and running, idle for long", 0, start + 5000, 3, 2, false, start + 900000, false},
      {"clients followed and ended, idle for a moment", 0, start + 5000, 3, 2, true, start + 5001, true},
      {"clients ended, a connection is open", 1, start + 5000, 3, 1, true, start + 900000, false},
      {"no client known: answered, idle long enough", 0, start + 5000, 3, 0, true, start + 35000, true},
      {"no client known: answered, idle not long enough", 0, start + 5000, 3, 0, true, start + 34999, false},
      {"no client known: answered, a connection is open", 1, start + 5000, 3, 0, true, start + 90000, false},
      {"nothing answered, not yet unused for long enough", 0, 0, 0, 0, true, start + 59999, false},
      {"nothing answered for long enough", 0, 0, 0, 0, true, start + 60000, true},
      {"nothing answered, a connection is open", 1, 0, 0, 0, true, start + 90000, false},
      {"a connection closed unanswered: the unused rule still holds", 0, start + 59000, 0, 0, true, start + 60000,
       true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HandOverDone(c.open, c.lastClose, c.answered, c.followed, c.followedEnded, start, c.now, times), c.done)
        << c.name;
}

TEST(HandOverTest, TimesAreFixedUnlessATestSetsThem) {
  const HandOverTimes defaults;
  EXPECT_EQ(defaults.quickExitMs, 3000);
  EXPECT_EQ(defaults.idleMs, 30000);
  EXPECT_EQ(defaults.unusedMs, 60000);
  setenv("VELMAR_IDLE_MS", "250", 1);
  setenv("VELMAR_UNUSED_MS", "soon", 1);
  const HandOverTimes set = HandOverTimes::OfProcess();
  unsetenv("VELMAR_IDLE_MS");
  unsetenv("VELMAR_UNUSED_MS");
  EXPECT_EQ(set.idleMs, 250);
  EXPECT_EQ(set.unusedMs, 60000);  // not a number: the fixed figure
}

}  // namespace
