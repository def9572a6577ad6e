// The folders that go with the launcher: where they go, how they are made
// and held, and which of them a sweep may remove.
#include "platform/posix/browser/HeldFolders.h"

#include "platform/HeldFolder.h"
#include "platform/posix/os/Utf8Text.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

class HeldFoldersTest : public testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& text) { return m_temp.Write(name, text); }

  test::TempFolder m_temp{"velmar-held"};
  const std::string& m_dir = m_temp.Path();
};

TEST_F(HeldFoldersTest, NewFolderIsPrivateLockedAndNeverOneThatIsThere) {
  EXPECT_EQ(TemporaryParent(m_dir.c_str(), "/nonexistent"), m_dir);
  EXPECT_EQ(TemporaryParent("relative/dir", m_dir.c_str()), m_dir);
  EXPECT_EQ(TemporaryParent(nullptr, nullptr), "/tmp");

  const std::string path = NewHeldFolderPath(m_dir + "/", "stem-1234-");
  EXPECT_EQ(path.rfind(m_dir + "/stem-1234-", 0), 0u) << path;
  EXPECT_EQ(path.size(), m_dir.size() + 1 + 10 + 12) << path;
  EXPECT_NE(NewHeldFolderPath(m_dir, "stem-1234-"), path);
  const mode_t oldMask = umask(0077);
  const int lockFd = CreateLockedFolder(path);
  umask(oldMask);
  ASSERT_GE(lockFd, 0);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The browser inherits the lock.
  EXPECT_EQ(fcntl(lockFd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(CreateLockedFolder(path), -1);  // never one that is already there
  std::filesystem::create_directory(path + "-empty");
  EXPECT_EQ(CreateLockedFolder(path + "-empty"), -1);  // not even an empty one
  close(lockFd);
}

TEST_F(HeldFoldersTest, OnlyUnlockedFoldersOfTheirOwnAreRemoved) {
  const std::string free = "held-free";
  Write(free + "/Default/Preferences", "{}");
  const std::string locked = "held-locked";
  const int lockedFd = CreateLockedFolder(m_dir + "/" + locked);
  ASSERT_GE(lockedFd, 0);
  Write(locked + "/file", "keep");
  Write("held-file", "a file, not a folder");
  // A link is left alone, and so is where it points.
  const std::string target = Write("target/file", "keep");
  std::filesystem::create_directory_symlink(m_dir + "/target", m_dir + "/held-link");
  Write("other/file", "keep");

  std::vector<std::string> names = EntriesWithPrefix(m_dir, "held-");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"held-file", "held-free", "held-link", "held-locked"}));
  for (const std::string& name : names) RemoveUnlockedFolder(m_dir + "/" + name);
  close(lockedFd);

  EXPECT_FALSE(std::filesystem::exists(m_dir + "/" + free));
  EXPECT_TRUE(std::filesystem::exists(m_dir + "/" + locked + "/file"));
  EXPECT_TRUE(std::filesystem::is_regular_file(m_dir + "/held-file"));
  EXPECT_TRUE(std::filesystem::is_symlink(m_dir + "/held-link"));
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_TRUE(EntriesWithPrefix(m_dir + "/missing", "held-").empty());
}

TEST_F(HeldFoldersTest, AHeldFolderGoesOnRequestOrWithItsHolder) {
  std::string removed;
  {
    HeldFolder held;
    removed = ToUtf8(held.Make(CString(FromUtf8(m_dir)), TEXT("own-")).Str());
    ASSERT_FALSE(removed.empty());
    Write(removed.substr(m_dir.size() + 1) + "/Default/Cookies", "x");
    RemoveUnlockedFolder(removed);
    EXPECT_TRUE(std::filesystem::exists(removed + "/Default/Cookies")) << "held: no sweep takes it";
    held.Remove();
    EXPECT_FALSE(std::filesystem::exists(removed));
    held.Remove();  // once gone, nothing more to do
  }
  std::string ended;
  {
    HeldFolder held;
    ended = ToUtf8(held.Make(CString(FromUtf8(m_dir)), TEXT("own-")).Str());
    ASSERT_TRUE(std::filesystem::is_directory(ended));
  }
  EXPECT_FALSE(std::filesystem::exists(ended));
}

}  // namespace
