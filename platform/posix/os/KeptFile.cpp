#include "platform/posix/os/KeptFile.h"

#include <unistd.h>

namespace {

struct KeptSlot {
  std::string path;
  int fd = -1;
  struct stat info {};

  ~KeptSlot() { Close(); }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// Per thread: an open and the query before it always run on one thread.
thread_local KeptSlot t_kept;

}  // namespace

void KeepFile(const std::string& path, int fd, const struct stat& info) {
  t_kept.Close();
  t_kept.path = path;
  t_kept.fd = fd;
  t_kept.info = info;
}

int TakeKeptFile(const std::string& path, struct stat& info) {
  if (t_kept.fd < 0) return -1;
  if (t_kept.path != path) {
    t_kept.Close();
    return -1;
  }
  const int fd = t_kept.fd;
  info = t_kept.info;
  t_kept.fd = -1;
  return fd;
}

void ReleaseKeptFile() {
  if (t_kept.fd >= 0) t_kept.Close();
}
