#include "platform/posix/peer/ClientOwners.h"

#include "platform/posix/peer/PeerUser.h"
#include "platform/posix/peer/ProcNetTcp.h"
#include "platform/posix/peer/SockDiag.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

class Folder {
 public:
  Folder(int at, const char* name) {
    const int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    m_dir = fd < 0 ? nullptr : fdopendir(fd);
    if (m_dir == nullptr && fd >= 0) close(fd);
  }
  ~Folder() {
    if (m_dir != nullptr) closedir(m_dir);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  DIR* get() const { return m_dir; }

 private:
  DIR* m_dir;
};

bool IsProcessId(const char* name, pid_t& pid) {
  char* end = nullptr;
  const long value = std::strtol(name, &end, 10);
  if (end == name || *end != 0 || value <= 0) return false;
  pid = static_cast<pid_t>(value);
  return true;
}

bool HoldsSocket(int processFolder, const std::string& link) {
  Folder fds(processFolder, "fd");
  if (fds.get() == nullptr) return false;
  const int at = dirfd(fds.get());
  char target[64];
  while (const dirent* entry = readdir(fds.get())) {
    const ssize_t n = readlinkat(at, entry->d_name, target, sizeof target);
    if (n == static_cast<ssize_t>(link.size()) && link.compare(0, link.size(), target, static_cast<size_t>(n)) == 0)
      return true;
  }
  return false;
}

std::string SocketLink(ino_t inode) { return "socket:[" + std::to_string(inode) + "]"; }

}  // namespace

bool ProcessHoldsSocket(const char* procRoot, pid_t pid, ino_t inode) {
  const std::string folder = std::string(procRoot) + "/" + std::to_string(pid);
  Folder process(AT_FDCWD, folder.c_str());
  return process.get() != nullptr && HoldsSocket(dirfd(process.get()), SocketLink(inode));
}

std::vector<pid_t> HoldersOfSocket(const char* procRoot, ino_t inode) {
  std::vector<pid_t> holders;
  Folder proc(AT_FDCWD, procRoot);
  if (proc.get() == nullptr) return holders;
  const std::string link = SocketLink(inode);
  const uid_t self = getuid();
  while (const dirent* entry = readdir(proc.get())) {
    pid_t pid;
    if (!IsProcessId(entry->d_name, pid)) continue;
    const int folder = openat(dirfd(proc.get()), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) continue;
    struct stat owner {};
    if (fstat(folder, &owner) == 0 && owner.st_uid == self && HoldsSocket(folder, link)) holders.push_back(pid);
    close(folder);
  }
  return holders;
}

std::vector<uint32_t> HoldersOfClient(const TcpEndpoint& local, const TcpEndpoint& peer,
                                      const std::vector<uint32_t>& likely) {
  // The client's socket has the peer's address as its own and ours as its peer.
  OwnerAnswer answer;
  const OwnerSource source = ProcessOwnerSource();
  if (source == OwnerSource::SockDiag) answer = SockDiagChannel::OfThread().OwnerOf(peer, local);
  if (answer.known == OwnerKnown::CannotTell && source != OwnerSource::Nobody) answer = OwnerFromProcNet(peer, local);
  std::vector<uint32_t> holders;
  if (answer.known != OwnerKnown::Owner || answer.inode == 0) return holders;
  // Looking at the likely ones first spares a walk through the descriptors
  // of every process of the user.
  for (const uint32_t pid : likely)
    if (ProcessHoldsSocket("/proc", static_cast<pid_t>(pid), answer.inode)) return {pid};
  for (const pid_t pid : HoldersOfSocket("/proc", answer.inode)) holders.push_back(static_cast<uint32_t>(pid));
  return holders;
}
