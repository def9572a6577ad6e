// The state the server's connections share, on its own: the output storage
// kept between connections and the rule for where descriptors run out.
#include "net/ServerShared.h"

#include "conn/CRequestSocket.h"
#include "platform/SameFile.h"
#include "platform/WinApi.h"
#include "tests/TextConversion.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

TEST(ServerShared, KeepsOutputStorageOfUpToAPieceForTheNextConnection) {
  const struct {
    int size;
    bool kept;
  } cases[] = {{9, true}, {CRequestSocket::kPieceSize, true}, {3 * CRequestSocket::kPieceSize, false}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    CServerShared shared;
    CByteArray ended;
    ended.SetSize(c.size);
    const BYTE* storage = ended.GetData();
    shared.ConnectionEnded(ended);
    CByteArray next;
    shared.RequestComplete(next);
    if (c.kept)
      EXPECT_EQ(next.GetData(), storage) << "the next connection sends from it";
    else
      EXPECT_EQ(next.GetSize(), 0) << "not kept at rest";
  }
}

// Where descriptors run out, the kept files give theirs up before a waiting
// connection is ended for one.
TEST(ServerShared, OutOfDescriptorsTheKeptFilesGiveTheirsUpFirst) {
  // The sanitizers' run-time library needs descriptors of its own to check
  // each virtual call, and reports every one as on a bad object without them.
  if (std::getenv("UBSAN_OPTIONS") != nullptr) GTEST_SKIP() << "a sanitized test cannot run out of descriptors";
  if (!CanKeepOpenFiles()) GTEST_SKIP() << "nothing is kept here";
  test::TempFolder root("velmar-shared");
  const CString kept = test_text::Wide(root.Write("kept.txt", "kept"));
  const CString wanted = test_text::Wide(root.Write("wanted.txt", "wanted"));
  CServerShared shared;
  shared.GiveBackFile(CString(kept), shared.OpenFile(kept));
  ASSERT_EQ(shared.KeptFiles().Count(), 1u);

  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit low{static_cast<rlim_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}) + 16),
                   limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  const HANDLE file = shared.OpenFile(wanted);
  for (int fd : taken) close(fd);
  setrlimit(RLIMIT_NOFILE, &limit);

  EXPECT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(shared.KeptFiles().Count(), 0u);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace
