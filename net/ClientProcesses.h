// The processes that hold the client ends of the server's connections, as
// the browser session follows a browser that handed the page to another
// process: the launcher lives until they have all ended. The session's
// thread says when to follow; the message loop's thread, at each accepted
// connection while it is told to, asks the system who holds the client's
// socket (the listener, net/CListenSocket, through platform/PeerProcesses.h)
// and adds what it learns here.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

class ClientProcesses {
 public:
  // As many processes as a page handed over plausibly spreads over; those
  // learnt beyond are not followed.
  static constexpr int kMaxFollowed = 64;

  ClientProcesses() = default;
  ~ClientProcesses();
  ClientProcesses(const ClientProcesses&) = delete;
  ClientProcesses& operator=(const ClientProcesses&) = delete;

  // Session thread: look up the owners of connections accepted before
  // untilMs (SteadyMs); INT64_MAX for as long as the process runs, 0 to stop.
  void FollowUntil(int64_t untilMs) { m_untilMs.store(untilMs, std::memory_order_release); }
  // Loop thread: whether an accepted connection's owners are to be learnt.
  bool Following() const;
  // Loop thread: one process that holds a connection's client end; ids
  // already followed are passed over.
  void Add(uint32_t pid);
  // Loop thread: the ids of the followed processes still alive.
  std::vector<uint32_t> LivePids() const;

  // Session thread: how many processes are followed, and whether every one
  // of them has ended (TRUE when none is followed).
  int Followed() const { return m_count.load(std::memory_order_acquire); }
  bool AllEnded() const;
  // The id of the index-th followed process (index below Followed()); 0 once
  // that process has ended, whatever now has its id.
  uint32_t LivePid(int index) const;

 private:
  std::atomic<int64_t> m_untilMs{0};
  // Written by the loop thread alone, a slot before the count that covers it.
  uint32_t m_pids[kMaxFollowed] = {};
  intptr_t m_watches[kMaxFollowed] = {};
  std::atomic<int> m_count{0};
};

// The process's followed clients, which the message loops add to.
ClientProcesses& ProcessClientProcesses();
