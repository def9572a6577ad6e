// How busy the server is, as the message loop's sockets see it, for the
// browser session's thread, which decides whether the launcher is still of
// use: figures published with atomics by the loop's thread and read from any
// other.
#pragma once

#include "platform/SteadyClock.h"

#include <atomic>
#include <cstdint>

struct ServerActivity {
  std::atomic<int> openConnections{0};  // accepted sockets not yet closed
  std::atomic<int64_t> lastCloseMs{0};  // SteadyMs when one was last closed
  std::atomic<uint64_t> answered{0};    // accepted sockets that sent something
};

// The process's figures, which the message loops update.
ServerActivity& ProcessServerActivity();
