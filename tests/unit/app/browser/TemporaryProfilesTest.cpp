// The temporary profiles' names, the one reading of them, and the sweep that
// removes those of launchers that are gone.
#include "app/browser/TemporaryProfiles.h"

#include "platform/posix/os/Utf8Text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(TemporaryProfileNameTest, OnlyTheLaunchersOwnNamesHaveAnOwner) {
  const struct {
    const char16_t* name;
    DWORD owner;
  } cases[] = {
      {u"velmar-profile-1234-0a1b2c3d4e5f", 1234},
      {u"velmar-profile-7-00FF", 7},
      {u"velmar-profile-4294967295-ab", 4294967295u},
      {u"velmar-profile-0-ab", 0},
      {u"velmar-profile-1234", 0},                 // no tag
      {u"velmar-profile-1234-", 0},
      {u"velmar-profile-1234-not-hex", 0},
      {u"velmar-profile-1234-abc.new", 0},         // still being made
      {u"velmar-profile-x1234-abc", 0},
      {u"velmar-profile--abc", 0},
      {u"velmar-profile-4294967296-ab", 0},        // no process has that id
      {u"velmar-profile-00000000001-ab", 0},       // more digits than any id has
      {u"other-profile-1234-abc", 0},
      {u"Velmar-profile-1234-abc", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(TemporaryProfileOwner(c.name), c.owner) << ToUtf8(c.name);
}

// The pid of a process that has ended and been reaped.
pid_t EndedPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}

class TemporaryProfilesTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmar-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_dir = pattern;
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) m_old = old;
    setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
  }
  void TearDown() override {
    if (m_old.empty())
      unsetenv("XDG_RUNTIME_DIR");
    else
      setenv("XDG_RUNTIME_DIR", m_old.c_str(), 1);
    std::filesystem::remove_all(m_dir);
  }

  void Write(const std::string& name, const std::string& text) {
    const std::string path = m_dir + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string m_dir;
  std::string m_old;
};

TEST_F(TemporaryProfilesTest, SweepRemovesOnlyProfilesThatNoOneHolds) {
  HeldFolder held;
  const CString own = NewTemporaryProfile(held);
  const std::string ownPath = ToUtf8(own.Str());
  ASSERT_EQ(ownPath.rfind(m_dir + "/velmar-profile-" + std::to_string(getpid()) + "-", 0), 0u) << ownPath;
  EXPECT_EQ(TemporaryProfileOwner(CString(FromUtf8(ownPath.substr(m_dir.size() + 1)))),
            static_cast<DWORD>(getpid()));

  const std::string dead = std::to_string(EndedPid());
  const std::string live = std::to_string(getpid());
  // Unlocked, whatever the id in the name: an ended launcher's, and one whose
  // id a running process (this one) has.
  const std::string stale[] = {"velmar-profile-" + dead + "-0a1b2c3d4e5f", "velmar-profile-" + live + "-0a1b2c"};
  for (const std::string& name : stale) Write(name + "/Default/Preferences", "{}");
  const std::string kept[] = {"velmar-profile-" + dead, "velmar-profile-" + dead + "-not-hex",
                              "velmar-profile-" + dead + "-abc.new"};
  for (const std::string& name : kept) Write(name + "/file", "keep");

  SweepTemporaryProfiles();
  for (const std::string& name : stale) EXPECT_FALSE(std::filesystem::exists(m_dir + "/" + name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(std::filesystem::exists(m_dir + "/" + name + "/file")) << name;
  EXPECT_TRUE(std::filesystem::is_directory(ownPath)) << "its launcher still runs";

  EXPECT_TRUE(NewTemporaryProfile(held).IsEmpty()) << "one folder an object";
  held.Remove();
  EXPECT_FALSE(std::filesystem::exists(ownPath));
}

}  // namespace
