#include "ConnectionFixture.h"
#include "request/HttpDate.h"
#include "response/Validators.h"

using test::TempFolder;
using testing_support::Wide;

namespace {

constexpr int64_t kExample = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

TEST(Validators, FileChangedSinceComparesWholeSeconds) {
  TempFolder folder;
  folder.Write("page.html", "x");
  ASSERT_TRUE(folder.Touch("page.html", kExample, 900000000));

  HANDLE file = CreateFileW(Wide(folder / "page.html"), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(FileChangedSince(file, kExample));
  EXPECT_FALSE(FileChangedSince(file, kExample + 1));
  EXPECT_TRUE(FileChangedSince(file, kExample - 1));

  int64_t since = 0;
  ASSERT_TRUE(ParseHttpDate(Wide("Sun, 06 Nov 1994 08:49:37 GMT"), since));
  EXPECT_FALSE(FileChangedSince(file, since));
  CloseHandle(file);
  EXPECT_TRUE(FileChangedSince(INVALID_HANDLE_VALUE, kExample + 1000));  // no time to read counts as changed
}

}  // namespace
