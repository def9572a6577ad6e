// What one source of the system says about who owns a TCP socket that is
// named by its own address and its peer's.
#pragma once

#include <sys/types.h>

#include <cstdint>

enum class OwnerKnown : uint8_t {
  Owner,         // uid names the owner
  NoSuchSocket,  // the source can tell, and knows no such socket
  CannotTell,    // the source did not answer
};

struct OwnerAnswer {
  OwnerKnown known = OwnerKnown::CannotTell;
  uid_t uid = 0;
  ino_t inode = 0;  // the socket's inode, with an Owner; what /proc/PID/fd links name
};
