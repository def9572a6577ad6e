#include "platform/posix/process/ProgramSearch.h"

#include <sys/stat.h>
#include <unistd.h>

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string FindProgram(const std::string& name, const char* searchPath) {
  if (name.empty()) return std::string();
  if (name.find('/') != std::string::npos) return name;
  const std::string dirs = searchPath ? searchPath : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::string candidate = dir.empty() ? name : dir + "/" + name;
    if (IsExecutableFile(candidate)) return dir.empty() ? "./" + name : candidate;
    if (end == std::string::npos) return std::string();
    start = end + 1;
  }
}
