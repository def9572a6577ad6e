#include "ConnectionFixture.h"
#include "request/HttpDate.h"
#include "response/Validators.h"

#include <cstdio>
#include <string>
#include <tuple>

using test::TempFolder;
using testing_support::Wide;

namespace {

constexpr int64_t kExample = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

FileVersion VersionOf(const std::string& path) {
  HANDLE file = CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  FileVersion version;
  EXPECT_TRUE(GetFileVersion(file, version));
  CloseHandle(file);
  return version;
}

std::u16string TagOf(const FileVersion& version, LPCWSTR coding = nullptr) {
  return std::u16string(EntityTag(version, coding).Text());
}

TEST(Validators, FileChangedSinceComparesWholeSeconds) {
  TempFolder folder;
  folder.Write("page.html", "x");
  folder.Touch("page.html", kExample, 900000000);
  const FILETIME written = VersionOf(folder / "page.html").writtenTime;
  EXPECT_FALSE(FileChangedSince(written, kExample));
  EXPECT_FALSE(FileChangedSince(written, kExample + 1));
  EXPECT_TRUE(FileChangedSince(written, kExample - 1));

  int64_t since = 0;
  ASSERT_TRUE(ParseHttpDate(Wide("Sun, 06 Nov 1994 08:49:37 GMT"), since));
  EXPECT_FALSE(FileChangedSince(written, since));
}

// Every replacement an installer or a copy can make gives another tag, the
// date going back, standing still or moving by a nanosecond alone.
TEST(Validators, TagChangesWithEveryReplacement) {
  TempFolder folder;
  folder.Write("app.js", "version 1");
  folder.Touch("app.js", kExample, 500);
  const std::u16string first = TagOf(VersionOf(folder / "app.js"));
  EXPECT_EQ(first, TagOf(VersionOf(folder / "app.js")));  // the same file, read again
  EXPECT_EQ(first.front(), u'"');                          // written long ago: strong

  const auto replaced = [&](const std::string& content, int64_t seconds, long nanoseconds) {
    folder.Write("next.js", content);
    folder.Touch("next.js", seconds, nanoseconds);
    EXPECT_EQ(std::rename((folder / "next.js").c_str(), (folder / "app.js").c_str()), 0);
    return TagOf(VersionOf(folder / "app.js"));
  };
  std::u16string seen = first;
  for (const auto& [content, seconds, nanoseconds] : {std::tuple<std::string, int64_t, long>{"version 2", kExample - 3600, 0},
                                                      {"version 22", kExample, 500},
                                                      {"version 3", kExample, 500}}) {
    const std::u16string tag = replaced(content, seconds, nanoseconds);
    EXPECT_NE(tag, seen) << content;
    seen = tag;
  }
  folder.Touch("app.js", kExample, 501);  // the same file, written again within the same microsecond
  EXPECT_NE(TagOf(VersionOf(folder / "app.js")), seen);
}

TEST(Validators, TagIsWeakWithinTheSecondAndNamesTheCoding) {
  TempFolder folder;
  folder.Write("fresh.js", "now");  // written just now
  const FileVersion fresh = VersionOf(folder / "fresh.js");
  EXPECT_EQ(TagOf(fresh).substr(0, 3), u"W/\"");
  EXPECT_TRUE(EntityTag(fresh, nullptr).IsWeak());

  folder.Write("old.js.gz", "z");
  folder.Touch("old.js.gz", kExample);
  const FileVersion old = VersionOf(folder / "old.js.gz");
  const std::u16string plain = TagOf(old);
  const std::u16string gzip = TagOf(old, u"gzip");
  EXPECT_NE(plain, gzip);
  EXPECT_EQ(gzip.substr(gzip.size() - 6), u"-gzip\"");
}

TEST(Validators, TagTextIsTheVersionInHexadecimal) {
  // Digit counts odd and even, 0 and the widest numbers.
  struct Row {
    uint64_t volume, index;
    int64_t size, written;
    const char16_t* tag;
  } rows[] = {
      {0, 0, 0, 0, u"\"0-0-0-0\""},
      {0xfe01, 0xabc, 0x400, 0x18f79c5e0a681c97, u"\"fe01-abc-400-18f79c5e0a681c97\""},
      {0x1, 0x10, 0x100, 0x1000, u"\"1-10-100-1000\""},
      {UINT64_MAX, 0x123456789, INT64_MAX, INT64_MIN, u"\"ffffffffffffffff-123456789-7fffffffffffffff-8000000000000000\""},
  };
  for (const Row& row : rows) {
    FileVersion version;  // written in 1601 by its file time: strong
    version.volume = row.volume;
    version.index = row.index;
    version.size = row.size;
    version.written = row.written;
    EXPECT_EQ(TagOf(version), row.tag);
  }
}

TEST(Validators, NoneMatchListsAndComparisons) {
  TempFolder folder;
  folder.Write("a.css", "a");
  folder.Touch("a.css", kExample);
  const EntityTag tag(VersionOf(folder / "a.css"), nullptr);
  const std::u16string own(tag.Text());
  const std::u16string weak = u"W/" + own;
  struct Row {
    std::u16string value;
    bool holds;
  };
  const Row rows[] = {
      {own, true},
      {weak, true},  // If-None-Match compares weakly
      {u"*", true},
      {u"  * ", true},
      {u"\"other\", " + own, true},
      {u"\"a,b\"," + own, true},  // a comma inside a tag
      {u",," + weak + u" ,", true},
      {u"\"other\"", false},
      {u"\"other\", W/\"more\"", false},
      {own.substr(1, own.size() - 2), false},  // without quotes
      {u"\"other\" " + own, false},            // no comma between
      {u"*, " + own, false},  // "*" stands alone or not at all
  };
  for (const Row& row : rows)
    EXPECT_EQ(NoneMatchHolds(row.value, &tag), row.holds) << testing_support::Narrow(CString(row.value));
  EXPECT_TRUE(NoneMatchHolds(u"*", nullptr));
  EXPECT_FALSE(NoneMatchHolds(own, nullptr));
}

TEST(Validators, IfRangeTagNeedsTheStrongOwnTag) {
  TempFolder folder;
  folder.Write("v.mp4", "video");
  folder.Touch("v.mp4", kExample);
  const EntityTag old(VersionOf(folder / "v.mp4"), nullptr);
  const std::u16string own(old.Text());
  EXPECT_TRUE(IsSameStrongTag(own, old));
  EXPECT_TRUE(IsSameStrongTag(u" " + own + u" ", old));
  EXPECT_FALSE(IsSameStrongTag(u"W/" + own, old));
  EXPECT_FALSE(IsSameStrongTag(u"\"other\"", old));
  folder.Write("now.mp4", "video");
  const EntityTag fresh(VersionOf(folder / "now.mp4"), nullptr);
  EXPECT_FALSE(IsSameStrongTag(fresh.Text(), fresh));  // a weak tag never passes

  EXPECT_TRUE(IsEntityTagText(u"\"x\""));
  EXPECT_TRUE(IsEntityTagText(u"W/\"x\""));
  EXPECT_FALSE(IsEntityTagText(u"Sun, 06 Nov 1994 08:49:37 GMT"));
}

}  // namespace
