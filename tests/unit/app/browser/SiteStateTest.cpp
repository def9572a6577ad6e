// The site's state folder: its name, its record of the root, its lock and the
// port it remembers, in real temporary folders.
#include "app/browser/SiteState.h"
#include "platform/PrivateFiles.h"
#include "platform/posix/os/Utf8Text.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Utf8(const CString& text) { return ToUtf8(text.Str()); }
CString Text(const std::string& utf8) { return CString(FromUtf8(utf8)); }

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t ModeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

// One environment variable set for the life of the object, then restored.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value != nullptr)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedVariable() {
    if (m_old)
      setenv(m_name, m_old->c_str(), 1);
    else
      unsetenv(m_name);
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

class SiteStateTest : public testing::Test {
 protected:
  test::TempFolder m_temp{"velmar-site"};
  const std::string& m_dir = m_temp.Path();
  const std::string m_sites = m_dir + "/data/velmar/sites";
};

// "<base name>-<16 hexadecimal digits>", without a '/'.
bool HasTheForm(const std::string& name) {
  if (name.size() < 18 || name.find('/') != std::string::npos || name[name.size() - 17] != '-') return false;
  return name.find_first_not_of("0123456789abcdef", name.size() - 16) == std::string::npos;
}

TEST(SiteFolderNameTest, BaseNameAndHashOfTheWholePath) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/home/ann/games/chess", "/home/ann/games/chess", true},
      {"/home/ann/games/chess", "/home/ann/games/chess/", true},
      {"/home/ann/games/chess", "/home/ann/games/chess//", true},
      // POSIX names are case-sensitive: another folder, another site.
      {"/home/ann/games/chess", "/home/ann/games/Chess", false},
      {"/home/ann/games/chess", "/home/bob/games/chess", false},
      {"/home/ann/Übungen/日本語", "/home/ann/Übungen/日本語", true},
  };
  for (const auto& c : cases) {
    const std::string a = Utf8(SiteFolderName(Text(c.a)));
    const std::string b = Utf8(SiteFolderName(Text(c.b)));
    EXPECT_EQ(a == b, c.same) << c.a << " / " << c.b;
    EXPECT_TRUE(HasTheForm(a)) << a;
  }
  EXPECT_EQ(Utf8(SiteFolderName(u"/home/ann/games/chess")).substr(0, 6), "chess-");
  // ASCII alone: each other character, a surrogate pair too, is one '_'.
  EXPECT_EQ(Utf8(SiteFolderName(u"/home/ann/Übungen/日本語")).substr(0, 4), "___-");
  EXPECT_EQ(Utf8(SiteFolderName(u"/home/ann/Zähler été")).substr(0, 11), "Z_hler__t_-");
  EXPECT_EQ(Utf8(SiteFolderName(u"/home/ann/a😀b")).substr(0, 4), "a_b-");
  EXPECT_EQ(Utf8(SiteFolderName(u"/home/ann/My.Site_v-2")).substr(0, 12), "My.Site_v-2-");
  EXPECT_EQ(Utf8(SiteFolderName(u"/")).substr(0, 5), "root-");
  EXPECT_EQ(Utf8(SiteFolderName(u"/srv/a:b*c")).substr(0, 6), "a_b_c-");
}

TEST(SiteFolderNameTest, LongNamesAreCut) {
  const std::u16string longName(300, u'x');
  const CString name = SiteFolderName(CString(u"/data/" + longName));
  EXPECT_EQ(name.GetLength(), 40 + 1 + 16);
  EXPECT_NE(name, SiteFolderName(CString(u"/data/" + longName + u"y")));  // the hash still tells them apart
}

// An earlier version named the folder with the root's own letters; its saved
// data moves to today's name, unless an earlier launcher still holds it.
TEST_F(SiteStateTest, AFolderUnderTheEarlierNameIsMovedToTodaysWithItsData) {
  const std::string root = m_dir + "/Zähler été";
  const std::string hash = Utf8(SiteFolderName(Text(root))).substr(11);
  const std::string earlier = m_sites + "/Zähler été-" + hash;
  const std::string today = m_sites + "/Z_hler__t_-" + hash;
  const auto makeEarlier = [&] {
    std::filesystem::create_directories(earlier + "/profile-chromium");
    std::ofstream(earlier + "/root") << root;
    std::ofstream(earlier + "/port") << "4711\n";
    std::ofstream(earlier + "/profile-chromium/Local State") << "{}";
  };
  makeEarlier();
  {
    SiteState state;
    state.Open(Text(m_sites), Text(root));
    ASSERT_TRUE(state.IsHeld());
    EXPECT_EQ(Utf8(state.Folder()), today);
    EXPECT_EQ(state.RememberedPort(), 4711u);
    EXPECT_EQ(FileText(today + "/profile-chromium/Local State"), "{}");
    EXPECT_FALSE(std::filesystem::exists(earlier));
  }

  // Today's folder there already: the earlier one is left alone.
  makeEarlier();
  {
    SiteState state;
    state.Open(Text(m_sites), Text(root));
    EXPECT_EQ(Utf8(state.Folder()), today);
    EXPECT_TRUE(std::filesystem::exists(earlier + "/port"));
  }

  // Held by an earlier launcher: used where it stands, so this one finds it taken.
  std::filesystem::remove_all(today);
  FolderLock earlierLauncher;
  ASSERT_EQ(earlierLauncher.Take(Text(earlier + "/lock")), FolderLock::Taking::kTaken);
  SiteState state;
  state.Open(Text(m_sites), Text(root));
  EXPECT_FALSE(state.IsHeld());
  EXPECT_FALSE(std::filesystem::exists(today));
}

TEST_F(SiteStateTest, SameRootSameFolderPrivateAndRecordingItsRoot) {
  const CString root = Text(m_dir + "/site");
  SiteState first;
  first.Open(Text(m_sites), root);
  ASSERT_TRUE(first.IsHeld());
  const std::string folder = Utf8(first.Folder());
  EXPECT_EQ(folder, m_sites + "/" + Utf8(SiteFolderName(root)));
  EXPECT_EQ(FileText(folder + "/root"), m_dir + "/site");
  EXPECT_EQ(ModeOf(folder), 0700u);
  EXPECT_EQ(ModeOf(m_sites), 0700u);
  first.Close();

  SiteState again;
  again.Open(Text(m_sites), Text(m_dir + "/site/"));
  EXPECT_EQ(Utf8(again.Folder()), folder);
}

TEST_F(SiteStateTest, AFolderOfTheSameNameForAnotherRootIsPassedOver) {
  const CString root = Text(m_dir + "/site");
  const std::string taken = m_sites + "/" + Utf8(SiteFolderName(root));
  std::filesystem::create_directories(taken);
  std::ofstream(taken + "/root") << "/some/other/site";

  SiteState state;
  state.Open(Text(m_sites), root);
  ASSERT_TRUE(state.IsHeld());
  EXPECT_EQ(Utf8(state.Folder()), taken + "-2");
  EXPECT_EQ(FileText(taken + "/root"), "/some/other/site");
}

TEST_F(SiteStateTest, TheLockHasOneHolderAtATime) {
  const CString root = Text(m_dir + "/site");
  SiteState first, second;
  first.Open(Text(m_sites), root);
  ASSERT_TRUE(first.IsHeld());
  first.RememberPort(40123);

  // The second launcher in the root keeps nothing: no port, no profile, so
  // the session gives its browser a temporary profile.
  second.Open(Text(m_sites), root);
  EXPECT_FALSE(second.IsHeld());
  EXPECT_EQ(second.RememberedPort(), 0u);
  EXPECT_TRUE(second.ProfileFolder(BrowserFamily::kChromium).IsEmpty());
  EXPECT_TRUE(second.TakeFailure().IsEmpty()) << "another launcher's hold is no failure";
  second.RememberPort(40999);
  EXPECT_EQ(first.RememberedPort(), 40123u);

  // A child process is a second taker as well, and the lock is not inherited.
  const pid_t child = fork();
  if (child == 0) {
    FolderLock lock;
    _exit(lock.Take(first.Folder() + u"/lock") == FolderLock::Taking::kHeldElsewhere ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  first.Close();
  second.Open(Text(m_sites), root);
  EXPECT_TRUE(second.IsHeld());
  EXPECT_EQ(second.RememberedPort(), 40123u);
}

TEST_F(SiteStateTest, TheFirstPortAndEachFamilysProfileAreKeptForTheNextStart) {
  const CString root = Text(m_dir + "/site");
  {
    SiteState state;
    state.Open(Text(m_sites), root);
    EXPECT_EQ(state.RememberedPort(), 0u);
    state.RememberPort(0);
    EXPECT_EQ(state.RememberedPort(), 0u);
    state.RememberPort(51234);
    // A later port, one taken while the first was busy, never replaces it.
    state.RememberPort(51999);
    EXPECT_EQ(state.RememberedPort(), 51234u);
    const std::string chromium = Utf8(state.ProfileFolder(BrowserFamily::kChromium));
    const std::string firefox = Utf8(state.ProfileFolder(BrowserFamily::kFirefox));
    EXPECT_EQ(chromium, Utf8(state.Folder()) + "/profile-chromium");
    EXPECT_EQ(firefox, Utf8(state.Folder()) + "/profile-firefox");
    EXPECT_EQ(ModeOf(chromium), 0700u);
    EXPECT_TRUE(state.ProfileFolder(BrowserFamily::kUnknown).IsEmpty());
    std::ofstream(chromium + "/saved") << "x";
    EXPECT_TRUE(state.TakeFailure().IsEmpty());
  }
  SiteState next;
  next.Open(Text(m_sites), root);
  EXPECT_EQ(next.RememberedPort(), 51234u);
  EXPECT_TRUE(std::filesystem::exists(Utf8(next.ProfileFolder(BrowserFamily::kChromium)) + "/saved"));

  const struct {
    const char* text;
    UINT port;
  } files[] = {
      {"", 0},           {"abc\n", 0},       {"70000\n", 0},  {"-5\n", 0},        {"12 34\n", 0},
      {"\n", 0},         {"4321", 4321},     {" 4321 \n", 4321}, {"4321\r\n", 4321}, {"\t\n4321\n\n", 4321},
      {"65535\n", 65535}, {"65536\n", 0},
  };
  for (const auto& file : files) {
    std::ofstream(Utf8(next.Folder()) + "/port") << file.text;
    EXPECT_EQ(next.RememberedPort(), file.port) << file.text;
  }
  // A file that holds no port is one to write.
  std::ofstream(Utf8(next.Folder()) + "/port") << "garbage";
  next.RememberPort(42000);
  EXPECT_EQ(FileText(Utf8(next.Folder()) + "/port"), "42000\n");
}

TEST_F(SiteStateTest, AnEarlierSharedProfileStaysWithTheFamilyWhoseFilesItHolds) {
  const CString root = Text(m_dir + "/site");
  const struct {
    const char* marker;
    const char* chromium;
    const char* firefox;
  } cases[] = {
      {"Local State", "/profile", "/profile-firefox"},
      {"prefs.js", "/profile-chromium", "/profile"},
      {nullptr, "/profile-chromium", "/profile-firefox"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker ? c.marker : "(empty)");
    SiteState state;
    state.Open(Text(m_sites), root);
    const std::string folder = Utf8(state.Folder());
    std::filesystem::remove_all(folder + "/profile");
    std::filesystem::create_directory(folder + "/profile");
    if (c.marker != nullptr) std::ofstream(folder + "/profile/" + c.marker) << "{}";
    EXPECT_EQ(Utf8(state.ProfileFolder(BrowserFamily::kChromium)), folder + c.chromium);
    EXPECT_EQ(Utf8(state.ProfileFolder(BrowserFamily::kFirefox)), folder + c.firefox);
  }
}

TEST_F(SiteStateTest, StateThatCannotBeMadeOrWrittenSaysWhereAndWhy) {
  std::ofstream(m_dir + "/file") << "not a folder";
  SiteState state;
  state.Open(Text(m_dir + "/file/sites"), Text(m_dir + "/site"));
  EXPECT_FALSE(state.IsHeld());
  EXPECT_EQ(Utf8(state.TakeFailure()), m_dir + "/file/sites: Not a directory");
  EXPECT_TRUE(state.TakeFailure().IsEmpty()) << "said once";

  // The site's folder is there, but its port cannot be written: a folder
  // where the file should be.
  state.Open(Text(m_sites), Text(m_dir + "/site"));
  ASSERT_TRUE(state.IsHeld());
  const std::string folder = Utf8(state.Folder());
  std::filesystem::create_directory(folder + "/port");
  std::filesystem::create_directory(folder + "/port/x");
  state.RememberPort(43000);
  EXPECT_FALSE(state.IsHeld()) << "nothing is kept for this run";
  EXPECT_EQ(Utf8(state.TakeFailure()).rfind(folder + "/port: ", 0), 0u);

  std::filesystem::remove_all(folder + "/port");
  state.Open(Text(m_sites), Text(m_dir + "/site"));
  std::ofstream(folder + "/profile-firefox") << "a file in the folder's place";
  EXPECT_TRUE(state.ProfileFolder(BrowserFamily::kFirefox).IsEmpty());
  EXPECT_EQ(Utf8(state.TakeFailure()), folder + "/profile-firefox: Not a directory");
  EXPECT_FALSE(state.IsHeld());
}

TEST_F(SiteStateTest, NoPlaceForStateKeepsNothing) {
  SiteState state;
  state.Open(CString(), Text(m_dir + "/site"));
  EXPECT_FALSE(state.IsHeld());
  EXPECT_TRUE(state.TakeFailure().IsEmpty());
}

TEST(SitesFolderTest, XdgDataHomeThenHome) {
  const struct {
    const char* dataHome;
    const char* home;
    const char* folder;
  } cases[] = {
      {"/x/data", "/home/ann", "/x/data/velmar/sites"},
      {"/x/data/", "/home/ann", "/x/data/velmar/sites"},
      {"relative", "/home/ann", "/home/ann/.local/share/velmar/sites"},
      {nullptr, "/home/ann", "/home/ann/.local/share/velmar/sites"},
      {"", "/home/ann", "/home/ann/.local/share/velmar/sites"},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    ScopedVariable data("XDG_DATA_HOME", c.dataHome);
    ScopedVariable home("HOME", c.home);
    EXPECT_EQ(Utf8(SitesFolder()), c.folder) << (c.dataHome ? c.dataHome : "(unset)");
  }
}

}  // namespace

namespace {

// What a second start reads of the holder's run, and that the record goes
// with the hold.
TEST_F(SiteStateTest, TheHoldersRunIsReadByASecondStartAndGoesWithTheHold) {
  const CString root = Text(m_dir + "/site");
  SiteState holder;
  holder.Open(Text(m_sites), root);
  ASSERT_TRUE(holder.IsHeld());
  EXPECT_TRUE(holder.HolderFolder().IsEmpty());
  holder.RecordRun(4711, BrowserFamily::kFirefox);

  SiteState second;
  second.Open(Text(m_sites), root);
  EXPECT_FALSE(second.IsHeld());
  EXPECT_EQ(second.HolderFolder(), holder.Folder());
  SiteRun run = second.HolderRun();
  EXPECT_EQ(run.launcherId, static_cast<DWORD>(getpid()));
  EXPECT_EQ(run.port, 4711u);
  EXPECT_EQ(run.family, BrowserFamily::kFirefox);
  EXPECT_EQ(Utf8(second.HolderProfile(BrowserFamily::kChromium)), Utf8(holder.Folder()) + "/profile-chromium");

  const std::string record = Utf8(holder.Folder()) + "/running";
  for (const char* text : {"12 80\n", "12 80 lynx\n"}) {
    std::ofstream(record) << text;
    run = second.HolderRun();
    EXPECT_EQ(run.port, 80u) << text;
    EXPECT_EQ(run.family, BrowserFamily::kUnknown) << text;
  }
  for (const char* text : {"", "12\n", "0 80 chromium\n", "12 70000 chromium\n", "x 80\n"}) {
    std::ofstream(record) << text;
    EXPECT_EQ(second.HolderRun().launcherId, 0u) << text;
  }
  holder.Close();
  EXPECT_FALSE(std::filesystem::exists(record));
}

}  // namespace
