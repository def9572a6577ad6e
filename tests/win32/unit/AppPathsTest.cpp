// The browsers Windows registers: App Paths values in both registry views,
// expanded when they are REG_EXPAND_SZ, quoted when a path holds a blank, and
// a program file's version.
#include "platform/win32/browser/AppPaths.h"

#include "platform/WinApi.h"

#include <gtest/gtest.h>

namespace {

constexpr LPCWSTR kProgram = L"velmar-unit-test.exe";
constexpr LPCWSTR kKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\velmar-unit-test.exe";

CString Folder(const CString& path) { return path.Left(path.ReverseFind(L'\\')); }

CString OwnPath() {
  WCHAR path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return CString(path, static_cast<int>(n));
}

class AppPaths : public ::testing::Test {
 protected:
  void TearDown() override { RegDeleteKeyW(HKEY_LOCAL_MACHINE, kKey); }

  static void Register(DWORD type, const CString& value, REGSAM view = 0) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD size = static_cast<DWORD>((value.GetLength() + 1) * sizeof(WCHAR));
    EXPECT_EQ(RegSetValueExW(key, nullptr, 0, type, reinterpret_cast<const BYTE*>(static_cast<LPCWSTR>(value)), size),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
};

TEST_F(AppPaths, TheDefaultValueExpandedOnlyWhenItIsRegExpandSz) {
  WCHAR systemRoot[MAX_PATH];
  ASSERT_GT(GetEnvironmentVariableW(L"SystemRoot", systemRoot, MAX_PATH), 0u);
  CString value;
  EXPECT_FALSE(ReadAppPath(kProgram, value)) << "no entry yet";

  Register(REG_EXPAND_SZ, L"%SystemRoot%\\browser.exe");
  ASSERT_TRUE(ReadAppPath(kProgram, value));
  EXPECT_EQ(value, CString(systemRoot) + L"\\browser.exe");

  Register(REG_SZ, L"%SystemRoot%\\browser.exe");
  ASSERT_TRUE(ReadAppPath(kProgram, value));
  EXPECT_EQ(value, L"%SystemRoot%\\browser.exe");

  // A reference to nothing stays as written, as Windows leaves it.
  Register(REG_EXPAND_SZ, L"%VELMAR_NO_SUCH_NAME%\\b.exe");
  ASSERT_TRUE(ReadAppPath(kProgram, value));
  EXPECT_EQ(value, L"%VELMAR_NO_SUCH_NAME%\\b.exe");
}

// Only where this 32-bit program runs on 64-bit Windows do the views differ,
// and only where App Paths is not one key that both views share (Wine shares
// it through a link, which the tests' 64-bit prefix removes).
TEST_F(AppPaths, The64BitViewFirstThenThe32BitView) {
  BOOL wow64 = FALSE;
  if (!IsWow64Process(GetCurrentProcess(), &wow64) || !wow64) GTEST_SKIP() << "not 64-bit Windows";
  Register(REG_SZ, L"C:\\thirty-two.exe", KEY_WOW64_32KEY);
  HKEY other;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &other) == ERROR_SUCCESS) {
    RegCloseKey(other);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_32KEY, 0);
    GTEST_SKIP() << "App Paths is one key in both views here";
  }
  CString value;
  ASSERT_TRUE(ReadAppPath(kProgram, value));
  EXPECT_EQ(value, L"C:\\thirty-two.exe") << "the 32-bit view alone";
  Register(REG_SZ, L"C:\\sixty-four.exe", KEY_WOW64_64KEY);
  ASSERT_TRUE(ReadAppPath(kProgram, value));
  EXPECT_EQ(value, L"C:\\sixty-four.exe") << "the 64-bit view first";
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_64KEY, 0);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kKey, KEY_WOW64_32KEY, 0);
}

TEST_F(AppPaths, APathWithABlankIsQuotedAndAnythingElseStays) {
  WCHAR temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const CString folder = CString(temp) + L"velmar app paths";
  CreateDirectoryW(folder, nullptr);
  const CString program = folder + L"\\browser.exe";
  const HANDLE file = CreateFileW(program, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  const CString own = OwnPath();

  const struct {
    CString value, command, path;
  } cases[] = {
      {program, L"\"" + program + L"\"", program},
      {L"\"" + program + L"\"", L"\"" + program + L"\"", program},
      {own, own, own},
      {program + L" --flag", program + L" --flag", L""},
      {L"C:\\no\\such browser.exe", L"C:\\no\\such browser.exe", L""},
      {L"", L"", L""},
  };
  for (const auto& c : cases) {
    CString path;
    EXPECT_EQ(ProgramCommand(c.value, path), c.command) << static_cast<LPCWSTR>(c.value);
    EXPECT_EQ(path, c.path) << static_cast<LPCWSTR>(c.value);
  }
  DeleteFileW(program);
  RemoveDirectoryW(folder);
}

TEST(ProgramVersion, TheMajorVersionOfTheFilesVersionResource) {
  EXPECT_EQ(ProgramMajorVersion(OwnPath()), 8);
  EXPECT_EQ(ProgramMajorVersion(Folder(OwnPath()) + L"\\no-such-program.exe"), 0);
  // A program without a version resource.
  WCHAR temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const CString plain = CString(temp) + L"velmar-no-version.exe";
  const HANDLE file = CreateFileW(plain, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, "MZ", 2, &written, nullptr);
  CloseHandle(file);
  EXPECT_EQ(ProgramMajorVersion(plain), 0);
  DeleteFileW(plain);
}

}  // namespace
