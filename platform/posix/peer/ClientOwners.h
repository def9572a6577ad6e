// Which processes hold the client end of an accepted loopback connection,
// as PeerHolders answers it (platform/PeerProcesses.h).
#pragma once

#include "platform/posix/peer/TcpEndpoint.h"

#include <sys/types.h>

#include <cstdint>
#include <vector>

// The processes of the launcher's user with the socket of this inode among
// their open files (/proc/PID/fd links named "socket:[INODE]"), read below
// procRoot ("/proc"; a test's own folder). The launcher's own process is
// not passed over here.
std::vector<pid_t> HoldersOfSocket(const char* procRoot, ino_t inode);
// Whether the process pid, read below procRoot, has the socket of this
// inode open.
bool ProcessHoldsSocket(const char* procRoot, pid_t pid, ino_t inode);

// The holders of the client's socket of the connection accepted at local
// from peer (either family), found through the socket's inode as the owner
// check reads it: the first of likely that holds it alone, when one does,
// else every process of the user that does. Empty when the owner cannot be
// told.
std::vector<uint32_t> HoldersOfClient(const TcpEndpoint& local, const TcpEndpoint& peer,
                                      const std::vector<uint32_t>& likely);
