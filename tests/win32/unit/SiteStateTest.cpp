// The site's state folder on Windows: under %LOCALAPPDATA%, one holder of its
// lock at a time, roots compared without letter case, and the port that the
// exclusive listener takes again.
#include "app/browser/SiteState.h"
#include "app/browser/TemporaryProfiles.h"
#include "net/CLocalServer.h"
#include "platform/PrivateFiles.h"
#include "platform/WinApi.h"
#include "platform/Winsock.h"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>

namespace {

CString Environment(LPCWSTR name) {
  WCHAR value[1024];
  const DWORD n = GetEnvironmentVariableW(name, value, 1024);
  return n > 0 && n < 1024 ? CString(value, static_cast<int>(n)) : CString();
}

class SiteStateWin : public ::testing::Test {
 protected:
  void SetUp() override {
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    m_dir.Format(L"%svelmar-site-%u-%u", temp, static_cast<UINT>(GetCurrentProcessId()),
                 static_cast<UINT>(GetTickCount()));
    ASSERT_TRUE(CreateDirectoryW(m_dir, nullptr));
    m_oldLocal = Environment(L"LOCALAPPDATA");
    SetEnvironmentVariableW(L"LOCALAPPDATA", m_dir + L"\\Local");
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"LOCALAPPDATA", m_oldLocal.IsEmpty() ? nullptr : static_cast<LPCWSTR>(m_oldLocal));
    std::wstring from(static_cast<LPCWSTR>(m_dir));
    from.push_back(L'\0');  // SHFileOperation takes a list ended by two zeros
    SHFILEOPSTRUCTW remove = {};
    remove.wFunc = FO_DELETE;
    remove.pFrom = from.c_str();
    remove.fFlags = FOF_NO_UI;
    SHFileOperationW(&remove);
  }

  CString m_dir;
  CString m_oldLocal;
};

TEST_F(SiteStateWin, StateLivesUnderLocalAppData) {
  EXPECT_EQ(SitesFolder(), m_dir + L"\\Local\\Velmar\\Sites");
  SiteState state;
  state.Open(SitesFolder(), L"C:\\Games\\Chess");
  ASSERT_TRUE(state.IsHeld());
  EXPECT_EQ(state.Folder(), m_dir + L"\\Local\\Velmar\\Sites\\" + SiteFolderName(L"C:\\Games\\Chess"));
  EXPECT_EQ(GetFileAttributesW(state.ProfileFolder(BrowserFamily::kChromium)) & FILE_ATTRIBUTE_DIRECTORY,
            static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
  std::string recorded;
  ASSERT_TRUE(ReadSmallFile(state.Folder() + L"\\root", recorded));
  EXPECT_EQ(recorded, "C:\\Games\\Chess");
}

TEST_F(SiteStateWin, RootsThatDifferInCaseOrATrailingBackslashAreOneSite) {
  EXPECT_EQ(SiteFolderName(L"C:\\Games\\Chess"), SiteFolderName(L"c:\\GAMES\\chess\\"));
  EXPECT_NE(SiteFolderName(L"C:\\Games\\Chess"), SiteFolderName(L"C:\\Games\\Chess2"));
  EXPECT_EQ(SiteFolderName(L"C:\\Games\\Chess").Left(6), CString(L"chess-"));
  EXPECT_EQ(SiteFolderName(L"C:").Left(3), CString(L"c_-"));
  SiteState first;
  first.Open(SitesFolder(), L"C:\\Games\\Chess");
  first.RememberPort(40321);
  first.Close();
  SiteState again;
  again.Open(SitesFolder(), L"c:\\games\\CHESS");
  EXPECT_EQ(again.Folder(), SitesFolder() + L"\\" + SiteFolderName(L"C:\\Games\\Chess"));
  EXPECT_EQ(again.RememberedPort(), 40321u);
}

// A folder an earlier version named with the root's own letters moves to
// today's ASCII name with its data, the lock it was checked by let go first.
TEST_F(SiteStateWin, AFolderUnderTheEarlierNameMovesToTodaysWithItsData) {
  const CString root = L"C:\\Spiele\\Z\u00e4hler";
  const CString today = SiteFolderName(root);
  ASSERT_EQ(today.Left(7), CString(L"z_hler-"));
  const CString earlier = SitesFolder() + L"\\z\u00e4hler" + today.Mid(6);
  ASSERT_TRUE(MakePrivateFolder(earlier));
  ASSERT_TRUE(WriteSmallFile(earlier + L"\\root", "c:\\spiele\\z\xc3\xa4hler"));
  ASSERT_TRUE(WriteSmallFile(earlier + L"\\port", "40999\n"));
  SiteState state;
  state.Open(SitesFolder(), root);
  ASSERT_TRUE(state.IsHeld());
  EXPECT_EQ(state.Folder(), SitesFolder() + L"\\" + today);
  EXPECT_EQ(state.RememberedPort(), 40999u);
  EXPECT_EQ(GetFileAttributesW(earlier), INVALID_FILE_ATTRIBUTES);
}

TEST_F(SiteStateWin, TheLockIsAFileOpenedWithoutSharing) {
  const CString lockFile = m_dir + L"\\lock";
  FolderLock first, second;
  ASSERT_EQ(first.Take(lockFile), FolderLock::Taking::kTaken);
  EXPECT_EQ(second.Take(lockFile), FolderLock::Taking::kHeldElsewhere);
  const HANDLE other = CreateFileW(lockFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  first.Release();
  EXPECT_EQ(second.Take(lockFile), FolderLock::Taking::kTaken);

  SiteState a, b;
  a.Open(SitesFolder(), L"C:\\Site");
  b.Open(SitesFolder(), L"C:\\Site");
  EXPECT_TRUE(a.IsHeld());
  EXPECT_FALSE(b.IsHeld());
  EXPECT_TRUE(b.ProfileFolder(BrowserFamily::kChromium).IsEmpty());
}

TEST_F(SiteStateWin, SmallFilesAreReplacedWhole) {
  const CString path = m_dir + L"\\port";
  ASSERT_TRUE(WriteSmallFile(path, "1234\n"));
  ASSERT_TRUE(WriteSmallFile(path, "99\n"));
  std::string text;
  ASSERT_TRUE(ReadSmallFile(path, text));
  EXPECT_EQ(text, "99\n");
  EXPECT_FALSE(ReadSmallFile(m_dir + L"\\missing", text));
  EXPECT_TRUE(MakePrivateFolder(m_dir + L"\\a\\b\\c"));
  EXPECT_TRUE(MakePrivateFolder(m_dir + L"\\a\\b\\c"));
}

TEST_F(SiteStateWin, TemporaryProfilesGoWithTheirLauncher) {
  HeldFolder held;
  const CString profile = NewTemporaryProfile(held);
  ASSERT_FALSE(profile.IsEmpty());
  CString own;
  own.Format(L"velmar-profile-%u-", static_cast<UINT>(GetCurrentProcessId()));
  EXPECT_GE(profile.Find(own), 0) << "named after this process";
  ASSERT_TRUE(MakePrivateFolder(profile + L"\\Default\\Cache"));
  ASSERT_TRUE(WriteSmallFile(profile + L"\\Default\\Cookies", "x"));

  WCHAR temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // Held by no one, under an id that a running process (this one) has.
  CString stale;
  stale.Format(L"%svelmar-profile-%u-00ff", temp, static_cast<UINT>(GetCurrentProcessId()));
  const CString other = CString(temp) + L"velmar-profile-x-00ff";
  ASSERT_TRUE(MakePrivateFolder(stale + L"\\Default"));
  ASSERT_TRUE(MakePrivateFolder(other));
  SweepTemporaryProfiles();
  EXPECT_EQ(GetFileAttributesW(stale), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(other), INVALID_FILE_ATTRIBUTES);
  EXPECT_NE(GetFileAttributesW(profile), INVALID_FILE_ATTRIBUTES) << "its launcher still runs";
  RemoveDirectoryW(other);

  held.Remove();
  EXPECT_EQ(GetFileAttributesW(profile), INVALID_FILE_ATTRIBUTES);
  held.Remove();
}

TEST_F(SiteStateWin, TheRememberedPortIsAskedForFirst) {
  WSADATA data;
  ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  UINT port = 0;
  {
    CLocalServer first(0);
    port = first.Port();
  }
  ASSERT_NE(port, 0u);
  {
    CLocalServer again(port);
    EXPECT_EQ(again.Port(), port);
    // While it listens, nobody else gets the port, not even with
    // SO_REUSEADDR, and the next server takes another.
    const SOCKET other = socket(AF_INET, SOCK_STREAM, 0);
    const BOOL reuse = TRUE;
    setsockopt(other, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr("127.0.0.1");
    address.sin_port = htons(static_cast<u_short>(port));
    EXPECT_EQ(bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), SOCKET_ERROR);
    closesocket(other);
    CLocalServer next(port);
    EXPECT_NE(next.Port(), 0u);
    EXPECT_NE(next.Port(), port);
  }
  WSACleanup();
}

}  // namespace
