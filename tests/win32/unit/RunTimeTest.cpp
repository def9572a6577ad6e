// The calls the Win32 backend supplies itself: the 64-bit file size and read
// position, wide time formatting and the hexadecimal scan of URL escapes.
#include "platform/WinApi.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

TEST(RunTime, ScanHexReadsAtMostTheWidth) {
  struct {
    const wchar_t* text;
    int width;
    int result;
    UINT value;
  } cases[] = {
      {L"4E2D", 4, 1, 0x4E2D}, {L"4e2dff", 4, 1, 0x4E2D}, {L"41", 2, 1, 0x41},  {L"415", 2, 1, 0x41},
      {L"7", 2, 1, 7},         {L" 1f", 2, 1, 0x1F},      {L"zz", 2, 0, 1234}, {L"", 2, 0, 1234},
      {L"g1", 2, 0, 1234},
  };
  for (const auto& c : cases) {
    UINT value = 1234;
    EXPECT_EQ(ScanHex(c.text, c.width, &value), c.result) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(RunTime, FormatTimeWritesEnglishNamesAndFailsWhenItDoesNotFit) {
  struct tm parts = {};
  parts.tm_year = 94;
  parts.tm_mon = 10;
  parts.tm_mday = 6;
  parts.tm_hour = 8;
  parts.tm_min = 49;
  parts.tm_sec = 37;
  parts.tm_wday = 0;
  parts.tm_yday = 309;
  WCHAR buffer[64];
  size_t n = FormatTimeW(buffer, 64, L"%a, %d %b %Y %H:%M:%S GMT", &parts);
  EXPECT_EQ(std::wstring(buffer, n), L"Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatTimeW(buffer, 29, L"%a, %d %b %Y %H:%M:%S GMT", &parts), 0u);
}

TEST(RunTime, FileSizeAndReadPositionReachBeyondFourGigabytes) {
  WCHAR folder[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
  std::wstring path = std::wstring(folder) + L"velmar-size-test.bin";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  LARGE_INTEGER end;
  end.QuadPart = 5LL * 1024 * 1024 * 1024 + 7;
  ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(file));
  CloseHandle(file);

  file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  int64_t size = 0;
  EXPECT_TRUE(GetFileSizeEx(file, &size));
  EXPECT_EQ(size, end.QuadPart);
  // The read position beyond 4 GiB, in the plain-integer form.
  int64_t position = 0;
  EXPECT_TRUE(SetFilePointerEx(file, -7, &position, FILE_END));
  EXPECT_EQ(position, 5LL * 1024 * 1024 * 1024);
  EXPECT_TRUE(SetFilePointerEx(file, 4294967296LL + 3, &position, FILE_BEGIN));
  EXPECT_EQ(position, 4294967299LL);
  EXPECT_FALSE(SetFilePointerEx(file, -1, &position, FILE_BEGIN));
  CloseHandle(file);
  DeleteFileW(path.c_str());

  EXPECT_FALSE(GetFileSizeEx(INVALID_HANDLE_VALUE, &size));
}

}  // namespace
