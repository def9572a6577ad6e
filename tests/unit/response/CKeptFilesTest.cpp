#include "ConnectionFixture.h"
#include "platform/WinApi.h"
#include "platform/posix/loop/EventLoop.h"
#include "response/CKeptFiles.h"

#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

using test::TempFolder;
using testing_support::Wide;

namespace {

HANDLE Open(const std::string& path) {
  return CreateFileW(Wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Everything the handle reads from where it stands, as a body is read.
std::string ReadAll(HANDLE file) {
  std::string bytes;
  char piece[64];
  DWORD read = 0;
  while (ReadFile(file, piece, sizeof piece, &read, nullptr) && read > 0) bytes.append(piece, read);
  return bytes;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Rewrite(const std::string& path, const std::string& bytes) {
  // In place: the same inode, as an editor that writes through the file does.
  FILE* out = std::fopen(path.c_str(), "r+b");
  ASSERT_NE(out, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

class KeptFiles : public testing::Test {
 protected:
  void SetUp() override { m_root.Write("page.html", "0123456789"); }

  // Opens the page, reads some of it as a body would, and gives it back.
  void ServeAndGiveBack() {
    HANDLE file = Open(Page());
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char piece[4];
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(file, piece, sizeof piece, &read, nullptr));
    m_kept.Give(Wide(Page()), file);
    ASSERT_EQ(m_kept.Count(), 1u);
  }

  std::string Page() const { return m_root / "page.html"; }

  TempFolder m_root;
  CKeptFiles m_kept;
};

// Whether the kept file may serve the next request; when it does, it reads
// the file as it is now.
enum class Serves { Must, May, MustNot };

struct FileChange {
  const char* what;
  std::function<void(const std::string& path)> change;
  Serves serves;
};

// Whatever happens to the file between two requests, the next one sees it as
// a fresh open would, or gets no kept file at all.
TEST_F(KeptFiles, AFileChangedSinceItWasKeptIsNeverServedAsItWas) {
  const FileChange cases[] = {
      {"left alone", [](const std::string&) {}, Serves::Must},
      {"rewritten in place, same length", [](const std::string& p) { Rewrite(p, "abcdefghij"); }, Serves::May},
      {"rewritten in place, same length, times put back",
       [](const std::string& p) {
         struct stat before;
         stat(p.c_str(), &before);
         Rewrite(p, "ABCDEFGHIJ");
         const timespec times[2] = {before.st_atim, before.st_mtim};
         utimensat(AT_FDCWD, p.c_str(), times, 0);
       },
       Serves::May},
      {"replaced by a rename over it",
       [](const std::string& p) {
         std::ofstream(p + ".new") << "9876543210";
         std::rename((p + ".new").c_str(), p.c_str());
       },
       Serves::MustNot},
      {"truncated", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 3), 0); }, Serves::MustNot},
      {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }, Serves::MustNot},
      {"made unreadable", [](const std::string& p) { chmod(p.c_str(), 0); }, Serves::MustNot},
      {"deleted", [](const std::string& p) { unlink(p.c_str()); }, Serves::MustNot},
      {"replaced by a folder",
       [](const std::string& p) {
         unlink(p.c_str());
         mkdir(p.c_str(), 0755);
       },
       Serves::MustNot},
  };
  for (const FileChange& c : cases) {
    SCOPED_TRACE(c.what);
    m_kept.CloseAll();
    std::filesystem::remove_all(Page());
    m_root.Write("page.html", "0123456789");
    ServeAndGiveBack();
    c.change(Page());
    HANDLE file = m_kept.Take(Wide(Page()));
    EXPECT_EQ(m_kept.Count(), 0u) << "a file taken or found changed leaves the table";
    if (c.serves == Serves::MustNot) {
      EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    } else if (c.serves == Serves::Must) {
      EXPECT_NE(file, INVALID_HANDLE_VALUE);
    }
    if (file != INVALID_HANDLE_VALUE) {
      EXPECT_EQ(ReadAll(file), Contents(Page())) << "from its start, the bytes the path holds now";
      CloseHandle(file);
    }
  }
  chmod(Page().c_str(), 0644);
}

TEST_F(KeptFiles, AnUnchangedFileIsTakenOnceAndOnlyForItsExactPath) {
  ServeAndGiveBack();
  EXPECT_EQ(m_kept.Take(Wide(m_root / "./page.html")), INVALID_HANDLE_VALUE);
  EXPECT_EQ(m_kept.Take(Wide(m_root / "other.html")), INVALID_HANDLE_VALUE);
  HANDLE file = m_kept.Take(Wide(Page()));
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(m_kept.Take(Wide(Page())), INVALID_HANDLE_VALUE) << "the taker owns it alone";
  EXPECT_EQ(ReadAll(file), "0123456789");
  m_kept.Give(Wide(Page()), file);
  EXPECT_EQ(m_kept.Count(), 1u);
}

TEST_F(KeptFiles, KeepsOneFilePerPathAndNoMoreThanItsLimit) {
  ServeAndGiveBack();
  m_kept.Give(Wide(Page()), Open(Page()));
  EXPECT_EQ(m_kept.Count(), 1u) << "a second handle on a kept path is closed";

  for (size_t k = 0; k < CKeptFiles::kMaxFiles + 2; ++k) {
    const std::string name = "file" + std::to_string(k);
    m_root.Write(name, "x");
    m_kept.Give(Wide(m_root / name), Open(m_root / name));
  }
  EXPECT_EQ(m_kept.Count(), CKeptFiles::kMaxFiles);
  EXPECT_TRUE(m_kept.CloseAll());
  EXPECT_EQ(m_kept.Count(), 0u);
  EXPECT_FALSE(m_kept.CloseAll()) << "nothing left to free";
}

TEST_F(KeptFiles, AFileUnusedForItsIdleTimeIsClosedAtTheNextUse) {
  ServeAndGiveBack();
  std::this_thread::sleep_for(std::chrono::milliseconds(CKeptFiles::kIdleMs + 50));
  EXPECT_EQ(m_kept.Take(Wide(Page())), INVALID_HANDLE_VALUE);
  EXPECT_EQ(m_kept.Count(), 0u);
}

// The process's open descriptors.
int OpenDescriptors() {
  int count = 0;
  DIR* fds = opendir("/proc/self/fd");
  while (fds != nullptr && readdir(fds) != nullptr) ++count;
  if (fds != nullptr) closedir(fds);
  return count;
}

TEST_F(KeptFiles, AtRestTheWindowsTimerClosesTheKeptFilesAndThenStops) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.lpszClassName = TEXT("KeptFilesTestWindow");
  RegisterClassW(&windowClass);
  HWND window =
      CreateWindowExW(0, TEXT("KeptFilesTestWindow"), nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // Whether the file is out of the table, with a request, when the timer
  // first ticks: the tick finds nothing kept then, and the file's return
  // must start the timer again.
  for (const bool outAtFirstTick : {false, true}) {
    CKeptFiles kept(window);
    const int before = OpenDescriptors();
    kept.Give(Wide(Page()), Open(Page()));
    ASSERT_EQ(kept.Count(), 1u);
    EXPECT_EQ(OpenDescriptors(), before + 1);
    if (outAtFirstTick) {
      const HANDLE file = kept.Take(Wide(Page()));
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      const auto start = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(CKeptFiles::kIdleMs * 3 / 2))
        EventLoop::Current().RunOnce(static_cast<int>(CKeptFiles::kIdleMs / 10));
      kept.Give(Wide(Page()), file);
      ASSERT_EQ(kept.Count(), 1u);
    }
    // No request comes: only the loop runs, at most three idle times.
    for (int round = 0; round < 30 && kept.Count() > 0; ++round)
      EventLoop::Current().RunOnce(static_cast<int>(CKeptFiles::kIdleMs / 10));
    EXPECT_EQ(kept.Count(), 0u) << outAtFirstTick;
    EXPECT_EQ(OpenDescriptors(), before) << outAtFirstTick;
    EXPECT_FALSE(KillTimer(window, reinterpret_cast<UINT_PTR>(&kept))) << "the timer stops at rest";
  }
  DestroyWindow(window);
}

}  // namespace
