// Regular files kept open on a thread between the requests for them. A
// request asks for its target's attributes and then opens it: the attribute
// query opens the file (one open and one status instead of a lookup, an open
// and a status) and keeps it for the open that follows, and a file opened
// before costs only the status that shows it is still the same file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

// An open descriptor of a regular file, shared by the thread's cache and the
// handles on it; closed with the last of them, on whichever thread.
class SharedDescriptor {
 public:
  explicit SharedDescriptor(int fd) : m_fd(fd) {}
  ~SharedDescriptor();
  SharedDescriptor(const SharedDescriptor&) = delete;
  SharedDescriptor& operator=(const SharedDescriptor&) = delete;
  int fd() const { return m_fd; }

 private:
  int m_fd;
};
using Descriptor = std::shared_ptr<SharedDescriptor>;

// As CreateFileW opens: for reading, without blocking (so that a FIFO cannot
// stall the caller), never as the controlling terminal. -1 with errno.
int OpenForReading(const std::string& native);

// What the attribute query of a visible name that may be a file learnt.
enum class FileQuery {
  Answered,      // info is the status of what the name names
  Failed,        // the lookup would fail the same way; errno says why
  AskTheLookup,  // opening could not tell (no permission to read, no descriptors left, a socket)
};

// Opens the file at the native path, or finds it open from before and makes
// sure with one status that the name still names that file (the same inode,
// unchanged since: a change of permissions or owner changes its status time).
// A regular file is kept for the next TakeKeptFile; whatever was kept before
// is let go.
FileQuery QueryFile(const std::string& native, struct stat& info);

// The descriptor the last query kept for exactly this path, with the status
// the query saw; null when none is kept for it. Either way nothing is kept
// afterwards.
Descriptor TakeKeptFile(const std::string& native, struct stat& info);

// How long a file stays open after the last request that used it.
constexpr int64_t kOpenFileIdleMs = 1000;

// Closes the files that no request used for kOpenFileIdleMs. Returns when the
// next one is due (steady milliseconds), -1 when none is kept open. The event
// loop calls it at the end of each round and wakes for the time it returns,
// so that a launcher at rest holds no file open.
int64_t ExpireOpenFiles(int64_t nowMs);

// Closes every file kept open: the thread is short of descriptors.
void CloseOpenFiles();

// Lets go of what the last query kept. The event loop calls it at the end of
// each round, so that an open never takes a file that an earlier round
// looked at: it must see the file as it is then.
void ReleaseKeptFile();
