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

  static void Register(DWORD type, const CString& value) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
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
