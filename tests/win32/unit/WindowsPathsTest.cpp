// Paths as Windows writes them: the backslash separates, a drive's root is
// the drive alone, and the system's full-path rules confine URLs to the root.
#include "net/CLocalServer.h"
#include "platform/WinApi.h"
#include "platform/Winsock.h"
#include "response/TargetResolution.h"

#include <gtest/gtest.h>

namespace {

class WindowsPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
  }
  void TearDown() override { WSACleanup(); }
};

TEST_F(WindowsPaths, TheRootIsTheProgramsFolderWithoutItsLastBackslash) {
  CLocalServer server;
  WCHAR path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  CString module(path, static_cast<int>(n));
  EXPECT_EQ(kPathSeparator, L'\\');
  EXPECT_EQ(server.Site().root, module.Left(module.ReverseFind(L'\\')));
  EXPECT_NE(server.Site().root.Right(1), L"\\");
  EXPECT_NE(server.Port(), 0u);
}

TEST_F(WindowsPaths, UrlsStayBelowTheRootAsSpelled) {
  struct {
    const wchar_t* root;
    const wchar_t* url;
    BOOL inside;
    const wchar_t* path;
  } cases[] = {
      {L"C:\\site", L"/docs/a.html", TRUE, L"C:\\site\\docs\\a.html"},
      {L"C:\\site", L"/", TRUE, L"C:\\site\\"},
      {L"C:\\site", L"/./x/../b.htm", TRUE, L"C:\\site\\b.htm"},
      {L"C:\\site", L"/../site2/x", FALSE, L"C:\\site2\\x"},
      {L"C:\\site", L"\\..\\x", FALSE, L"C:\\x"},
      {L"C:\\Site", L"/../site/x", FALSE, L"C:\\site\\x"},
      // A drive's root cannot be left at all.
      {L"C:", L"/x.html", TRUE, L"C:\\x.html"},
      {L"C:", L"/../../x.html", TRUE, L"C:\\x.html"},
  };
  for (const auto& c : cases) {
    CString path = c.url;
    EXPECT_EQ(IsInsideRoot(path, c.root), c.inside) << c.root << L" " << c.url;
    EXPECT_EQ(path, c.path) << c.root << L" " << c.url;
  }
}

}  // namespace
