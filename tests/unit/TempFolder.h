// A folder of the test's own below /tmp, removed with all it holds when the
// object ends: the one temporary-folder helper of the unit tests.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace test {

class TempFolder {
 public:
  // stem: how the folder's name begins, so that a left-over one tells whose it is.
  explicit TempFolder(const std::string& stem = "velmar-test") {
    std::string pattern = "/tmp/" + stem + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp: " + pattern);
    m_path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return m_path; }
  // The full path of relative below the folder.
  std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

  // Makes the folder relative below this one, with the folders on the way.
  void Folder(const std::string& relative) const { std::filesystem::create_directories(*this / relative); }
  // Writes bytes to the file relative below the folder, with the folders on
  // the way; its full path.
  std::string Write(const std::string& relative, const std::string& bytes = "") const {
    const std::string file = *this / relative;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  // Sets the last-write time of relative to seconds since 1970 plus
  // nanoseconds; FALSE when it cannot be set.
  bool Touch(const std::string& relative, int64_t seconds, long nanoseconds = 0) const {
    const timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds}, {static_cast<time_t>(seconds), nanoseconds}};
    return utimensat(AT_FDCWD, (*this / relative).c_str(), times, 0) == 0;
  }

 private:
  std::string m_path;
};

}  // namespace test
