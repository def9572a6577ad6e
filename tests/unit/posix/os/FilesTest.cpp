#include "platform/WinApi.h"
#include "platform/posix/os/FileObject.h"
#include "platform/posix/process/ProcessObject.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

std::u16string Wide(const std::string& s) {
  std::u16string out(s.size() + 1, u'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
  return out;
}

std::string Narrow(const std::u16string& s) {
  std::string out(s.size() * 3 + 1, '\0');
  int n = WideCharToMultiByte(CP_UTF8, 0, s.c_str(), -1, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(n > 0 ? static_cast<size_t>(n - 1) : 0);
  return out;
}

std::u16string FullPath(const std::u16string& name) {
  WCHAR buffer[MAX_PATH];
  DWORD n = GetFullPathNameW(name.c_str(), MAX_PATH, buffer, nullptr);
  if (n == 0 || n >= MAX_PATH) {
    // Built step by step: GCC 12 warns falsely (-Wrestrict) about u"<" + text.
    std::u16string failure = Wide(std::to_string(n));
    failure.insert(0, 1, u'<');
    return failure += u'>';
  }
  return std::u16string(buffer, n);
}

// A temporary folder holding:
//   a.txt ("hello"), empty.txt, .hidden (file), sub/ (folder), .hdir/ (with f),
//   deep/er/ (folder), link -> deep/er, dangling -> nowhere, caf\u00E9.txt, fifo
class PlatformFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velmar-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    Write("a.txt", "hello");
    Write("empty.txt", "");
    Write(".hidden", "h");
    ASSERT_EQ(mkdir(Native("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Native(".hdir").c_str(), 0755), 0);
    Write(".hdir/f", "f");
    ASSERT_EQ(mkdir(Native("deep").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Native("deep/er").c_str(), 0755), 0);
    ASSERT_EQ(symlink("deep/er", Native("link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", Native("dangling").c_str()), 0);
    Write("caf\xC3\xA9.txt", "x");
    ASSERT_EQ(mkfifo(Native("fifo").c_str(), 0644), 0);
  }
  void TearDown() override {
    std::string command = "rm -rf '" + m_root + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  std::string Native(const std::string& name) const { return m_root + "/" + name; }
  std::u16string Path(const std::string& name) const { return Wide(Native(name)); }
  void Write(const std::string& name, const std::string& content) {
    int fd = open(Native(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
  }
  HANDLE Open(const std::string& name) const {
    return CreateFileW(Path(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  std::string m_root;
};

// Runs a test body with the working folder changed, and puts it back.
class WorkingFolder {
 public:
  explicit WorkingFolder(const std::string& folder) {
    char buffer[PATH_MAX];
    m_saved = getcwd(buffer, sizeof buffer) ? buffer : "/";
    m_changed = chdir(folder.c_str()) == 0;
  }
  ~WorkingFolder() { EXPECT_EQ(chdir(m_saved.c_str()), 0); }
  bool Changed() const { return m_changed; }

 private:
  std::string m_saved;
  bool m_changed = false;
};

TEST(PlatformFullPath, CanonicalisesLexically) {
  struct Case {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"/a/b", u"/a/b"},
      {u"\\a\\b", u"/a/b"},
      {u"/a\\b/c", u"/a/b/c"},
      {u"/a//b///c", u"/a/b/c"},
      {u"//a", u"/a"},
      {u"/a/./b", u"/a/b"},
      {u"/a/b/../c", u"/a/c"},
      {u"/a/b\\..\\..\\c", u"/c"},
      {u"/../..", u"/"},
      {u"/../x.html", u"/x.html"},
      {u"/a/../../b", u"/b"},
      {u"/", u"/"},
      {u"//", u"/"},
      {u"/.", u"/"},
      {u"/a/b/", u"/a/b/"},
      {u"/a/b\\", u"/a/b/"},
      {u"/a/b//", u"/a/b/"},
      {u"/a/b/.", u"/a/b"},
      {u"/a/b/./", u"/a/b/"},
      {u"/a/b/..", u"/a"},
      {u"/a/b/../", u"/a/"},
      {u"/a/..", u"/"},
      {u"/Content/../CONTENT/A.html", u"/CONTENT/A.html"},
      {u"/a/.../b", u"/a/.../b"},
      {u"/a/.b/..c", u"/a/.b/..c"},
      {u"/a b/ c ", u"/a b/ c "},
      {u"/caf\u00E9/\u4E2D", u"/caf\u00E9/\u4E2D"},
  };
  for (const auto& c : cases) EXPECT_EQ(FullPath(c.in), c.out) << Narrow(c.in);
}

TEST_F(PlatformFiles, RelativeNamesJoinTheWorkingFolder) {
  WorkingFolder cwd(Native("sub"));
  ASSERT_TRUE(cwd.Changed());
  EXPECT_EQ(FullPath(u"x.html"), Path("sub/x.html"));
  EXPECT_EQ(FullPath(u"."), Path("sub"));
  EXPECT_EQ(FullPath(u"./"), Path("sub/"));
  EXPECT_EQ(FullPath(u".."), Wide(m_root));
  EXPECT_EQ(FullPath(u"..\\a.txt"), Path("a.txt"));
}

TEST_F(PlatformFiles, FullPathLeavesSymlinksUnresolved) {
  // link points to deep/er: following it, ".." would give deep.
  EXPECT_EQ(FullPath(Path("link/..")), Wide(m_root));
  EXPECT_EQ(FullPath(Path("link/x/../y")), Path("link/y"));
  EXPECT_EQ(FullPath(Path("dangling/./z")), Path("dangling/z"));
}

TEST(PlatformFullPath, BufferRuleAndFilePart) {
  WCHAR buffer[16];
  LPWSTR part = nullptr;
  // "/ab/cd" is 6 characters: 7 units of room fit it, 6 do not.
  EXPECT_EQ(GetFullPathNameW(u"/ab//cd", 7, buffer, &part), 6u);
  EXPECT_EQ(std::u16string(buffer), u"/ab/cd");
  EXPECT_EQ(part, buffer + 4);
  EXPECT_EQ(GetFullPathNameW(u"/ab//cd", 6, buffer, nullptr), 7u);
  EXPECT_EQ(GetFullPathNameW(u"/ab//cd", 0, nullptr, nullptr), 7u);
  EXPECT_EQ(GetFullPathNameW(u"/ab/", 16, buffer, &part), 4u);
  EXPECT_EQ(part, nullptr);
  EXPECT_EQ(GetFullPathNameW(u"", 16, buffer, nullptr), 0u);
  EXPECT_EQ(GetFullPathNameW(nullptr, 16, buffer, nullptr), 0u);

  // The 260-unit buffer of the server: 259 characters fit, 260 do not.
  std::u16string fits = u"/" + std::u16string(258, u'n');
  std::u16string tooLong = fits + u"n";
  std::vector<WCHAR> room(MAX_PATH);
  EXPECT_EQ(GetFullPathNameW(fits.c_str(), MAX_PATH, room.data(), nullptr), 259u);
  EXPECT_EQ(std::u16string(room.data()), fits);
  EXPECT_EQ(GetFullPathNameW(tooLong.c_str(), MAX_PATH, room.data(), nullptr), 261u);
  // Only the folded result counts, not the input.
  std::u16string folded = u"/x/.." + fits;
  EXPECT_EQ(GetFullPathNameW(folded.c_str(), MAX_PATH, room.data(), nullptr), 259u);
}

TEST_F(PlatformFiles, AttributesFollowKindAndDotNames) {
  struct Case {
    const char* name;
    DWORD attributes;
  } cases[] = {
      {"a.txt", FILE_ATTRIBUTE_NORMAL},
      {"empty.txt", FILE_ATTRIBUTE_NORMAL},
      {"sub", FILE_ATTRIBUTE_DIRECTORY},
      {"sub/", FILE_ATTRIBUTE_DIRECTORY},
      {"sub/.", FILE_ATTRIBUTE_DIRECTORY},
      {"sub/..", FILE_ATTRIBUTE_DIRECTORY},
      {".hidden", FILE_ATTRIBUTE_HIDDEN},
      {".hdir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
      {".hdir/", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
      {".hdir/f", FILE_ATTRIBUTE_NORMAL},  // only the last name counts
      {".hdir/..", FILE_ATTRIBUTE_DIRECTORY},
      {"link", FILE_ATTRIBUTE_DIRECTORY},  // the link's target is examined
      {"caf\xC3\xA9.txt", FILE_ATTRIBUTE_NORMAL},
      {"missing", INVALID_FILE_ATTRIBUTES},
      {"a.txt/x", INVALID_FILE_ATTRIBUTES},
      {"dangling", INVALID_FILE_ATTRIBUTES},
      {"fifo", FILE_ATTRIBUTE_NORMAL},
  };
  for (const auto& c : cases) EXPECT_EQ(GetFileAttributesW(Path(c.name).c_str()), c.attributes) << c.name;
  EXPECT_EQ(GetFileAttributesW(u""), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(nullptr), INVALID_FILE_ATTRIBUTES);
  // A name with a character that is not ASCII in the 16-bit text, as a URL
  // decoded from UTF-8 carries it.
  EXPECT_EQ(GetFileAttributesW((Wide(m_root) + u"/caf\u00E9.txt").c_str()), FILE_ATTRIBUTE_NORMAL);
}

// Long paths take another way to the file system than short ones; the way
// changes at 512 bytes, and every length around it names its own file.
TEST_F(PlatformFiles, LongNamesAroundTheShortBufferNameTheirFiles) {
  const std::string folders = std::string(200, 'd') + "/" + std::string(200, 'e');
  ASSERT_EQ(mkdir(Native(std::string(200, 'd')).c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Native(folders).c_str(), 0755), 0);
  const size_t base = Native(folders).size() + 1;
  for (size_t length = 509; length <= 514; ++length) {
    for (const char* start : {"f", "."}) {
      const std::string name = folders + "/" + start + std::string(length - base - 1, 'x');
      ASSERT_EQ(Native(name).size(), length);
      Write(name, name.substr(name.size() - 4));
      const DWORD expected = *start == '.' ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
      EXPECT_EQ(GetFileAttributesW(Path(name).c_str()), expected) << length << start;
      HANDLE file = Open(name);
      ASSERT_NE(file, INVALID_HANDLE_VALUE) << length << start;
      char text[8] = {};
      DWORD got = 0;
      EXPECT_TRUE(ReadFile(file, text, sizeof text, &got, nullptr));
      EXPECT_EQ(std::string(text, got), name.substr(name.size() - 4)) << length << start;
      CloseHandle(file);
    }
  }
}

// A name that exists but cannot be opened still has its attributes, and its
// open still fails.
TEST_F(PlatformFiles, NamesThatCannotBeOpenedStillHaveAttributes) {
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = Native("sock");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::vector<std::string> names = {"sock"};
  Write("locked.txt", "secret");
  ASSERT_EQ(chmod(Native("locked.txt").c_str(), 0), 0);
  // Permissions do not hold the superuser back.
  if (geteuid() != 0) names.push_back("locked.txt");
  for (const std::string& name : names) {
    EXPECT_EQ(GetFileAttributesW(Path(name).c_str()), static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL)) << name;
    EXPECT_EQ(Open(name), INVALID_HANDLE_VALUE) << name;
  }
  close(listener);
}

TEST_F(PlatformFiles, ReadsAFileToItsEnd) {
  std::string content;
  for (int i = 0; i < 10000; ++i) content += static_cast<char>('a' + i % 26);
  Write("big.txt", content);
  HANDLE h = Open("big.txt");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(h, nullptr), 10000u);
  std::string got;
  char chunk[4096];
  DWORD n = 0;
  while (ReadFile(h, chunk, sizeof chunk, &n, nullptr) && n > 0) got.append(chunk, n);
  EXPECT_EQ(got, content);
  EXPECT_TRUE(ReadFile(h, chunk, sizeof chunk, &n, nullptr));
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(CloseHandle(h));

  h = Open("empty.txt");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  n = 99;
  EXPECT_TRUE(ReadFile(h, chunk, sizeof chunk, &n, nullptr));
  EXPECT_EQ(n, 0u);
  int64_t size = -1;
  EXPECT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size, 0);
  CloseHandle(h);
}

TEST_F(PlatformFiles, ReadPositionMovesFromEachOrigin) {
  Write("digits.txt", "0123456789");
  HANDLE h = Open("digits.txt");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  const struct {
    int64_t distance;
    DWORD method;
    BOOL moved;
    int64_t position;
    const char* next;  // what a read of up to 3 bytes gives from there
  } cases[] = {
      {4, FILE_BEGIN, TRUE, 4, "456"},      {-2, FILE_CURRENT, TRUE, 5, "567"},
      {-1, FILE_END, TRUE, 9, "9"},         {12, FILE_BEGIN, TRUE, 12, ""},
      {-1, FILE_BEGIN, FALSE, 12, ""},      {0, FILE_BEGIN, TRUE, 0, "012"},
      {INT64_MAX, FILE_END, FALSE, 3, "345"}, {0, 7, FALSE, 6, "678"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.distance) + " from " + std::to_string(c.method));
    int64_t position = -99;
    EXPECT_EQ(SetFilePointerEx(h, c.distance, &position, c.method), c.moved);
    if (c.moved) {
      EXPECT_EQ(position, c.position);
    }
    char chunk[3];
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(h, chunk, sizeof chunk, &n, nullptr));
    EXPECT_EQ(std::string(chunk, n), c.next);
  }
  EXPECT_TRUE(SetFilePointerEx(h, 1, nullptr, FILE_BEGIN));
  CloseHandle(h);
  EXPECT_FALSE(SetFilePointerEx(INVALID_HANDLE_VALUE, 0, nullptr, FILE_BEGIN));
}

TEST_F(PlatformFiles, OpensOnlyExistingRegularFiles) {
  for (const char* name : {"sub", "link", ".hdir", "missing", "dangling", "fifo"}) {
    EXPECT_EQ(Open(name), INVALID_HANDLE_VALUE) << name;
  }
  HANDLE h = CreateFileW(Path("a.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, 2 /* CREATE_ALWAYS */,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  h = Open("caf\xC3\xA9.txt");
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // A file reached through a symlinked folder opens.
  Write("deep/er/in.txt", "in");
  h = Open("link/in.txt");
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(PlatformFiles, HandleOwnsADescriptorClosedWithIt) {
  HANDLE h = Open("a.txt");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FileObject* file = HandleAs<FileObject>(h);
  ASSERT_NE(file, nullptr);
  int fd = file->fd;
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_TRUE(CloseHandle(h));
  errno = 0;
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST_F(PlatformFiles, CallsOnBadHandlesFail) {
  char buffer[4];
  DWORD n = 7;
  DWORD high = 0;
  FILETIME t;
  int64_t size = 0;
  // A handle of another kind is no file either.
  const HANDLE thread = ToHandle(new ThreadObject());
  for (HANDLE bad : {INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr), thread}) {
    EXPECT_FALSE(ReadFile(bad, buffer, sizeof buffer, &n, nullptr));
    EXPECT_EQ(GetFileSize(bad, &high), INVALID_FILE_SIZE);
    EXPECT_FALSE(GetFileSizeEx(bad, &size));
    EXPECT_FALSE(GetFileTime(bad, nullptr, nullptr, &t));
    EXPECT_FALSE(SetFilePointerEx(bad, 0, nullptr, FILE_BEGIN));
  }
  CloseHandle(thread);
  HANDLE h = Open("a.txt");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char overlapped[32] = {};
  EXPECT_FALSE(ReadFile(h, buffer, sizeof buffer, &n, overlapped));
  CloseHandle(h);
}

TEST_F(PlatformFiles, SizeAbove4GiBSplitsIntoHighAndLow) {
  Write("sparse", "");
  const off_t size = (off_t{1} << 32) + 5;
  if (truncate(Native("sparse").c_str(), size) != 0) GTEST_SKIP() << "no sparse files here";
  HANDLE h = Open("sparse");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD high = 0;
  EXPECT_EQ(GetFileSize(h, &high), 5u);
  EXPECT_EQ(high, 1u);
  int64_t full = 0;
  EXPECT_TRUE(GetFileSizeEx(h, &full));
  EXPECT_EQ(full, static_cast<int64_t>(size));
  CloseHandle(h);
}

TEST_F(PlatformFiles, FileTimesCountFrom1601) {
  // 1994-11-06 08:49:37.250 UTC written, 1970-01-01 00:00:01 UTC accessed.
  struct timespec times[2] = {{1, 0}, {784111777, 250000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, Native("a.txt").c_str(), times, 0), 0);
  HANDLE h = Open("a.txt");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME written = {};
  FILETIME accessed = {};
  FILETIME created = {};
  ASSERT_TRUE(GetFileTime(h, &created, &accessed, &written));
  auto value = [](const FILETIME& t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  EXPECT_EQ(value(written), 784111777ull * 10000000 + 116444736000000000ull + 2500000);
  EXPECT_EQ(value(accessed), 10000000ull + 116444736000000000ull);
  EXPECT_GT(value(created), 116444736000000000ull);
  EXPECT_TRUE(GetFileTime(h, nullptr, nullptr, nullptr));
  CloseHandle(h);
}

TEST(PlatformModule, FileNameIsTheRunningExecutable) {
  char native[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", native, sizeof native);
  ASSERT_GT(length, 0);
  std::u16string expected = Wide(std::string(native, static_cast<size_t>(length)));

  WCHAR buffer[1000];
  DWORD n = GetModuleFileNameW(nullptr, buffer, 1000);
  ASSERT_EQ(n, expected.size());
  EXPECT_EQ(std::u16string(buffer), expected);
  EXPECT_EQ(expected.substr(expected.rfind(u'/') + 1), u"velmar_unit_tests");

  // Cut to fit: nSize returned, the text terminated inside the buffer.
  WCHAR small[5];
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(std::u16string(small), expected.substr(0, 4));
}

}  // namespace
