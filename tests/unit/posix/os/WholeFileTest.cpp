#include "platform/posix/os/WholeFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <unistd.h>

namespace {

std::string Written(const std::string& name, const std::string& bytes) {
  const std::string path = ::testing::TempDir() + "velmar-wholefile-" + std::to_string(getpid()) + "-" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(WholeFile, ReadsEveryByteWhateverTheSizeSays) {
  std::string large(100000, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"empty", ""}, {"small", "text/plain\ttxt\n"}, {"large", large}};
  for (const auto& c : cases) {
    const std::string path = Written(c.name, c.bytes);
    EXPECT_EQ(ReadWholeFile(path), c.bytes) << c.name;
    unlink(path.c_str());
  }
  // A file whose status says 0 bytes and that still has some.
  const std::optional<std::string> status = ReadWholeFile("/proc/self/status");
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(status->find("Pid:"), std::string::npos);
  EXPECT_FALSE(ReadWholeFile(::testing::TempDir() + "velmar-wholefile-missing").has_value());
}

}  // namespace
