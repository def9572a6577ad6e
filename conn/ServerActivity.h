// How busy the server is, for the browser session's thread, which decides
// from it whether the launcher is still of use after a hand-over. The server
// (net/CLocalServer) owns it and outlives its connections; each connection
// counts itself in it on the loop's thread, from its acceptance to its end,
// and the session reads the figures from its own thread.
#pragma once

#include <atomic>
#include <cstdint>

class CServerActivity {
 public:
  CServerActivity() = default;
  CServerActivity(const CServerActivity&) = delete;
  CServerActivity& operator=(const CServerActivity&) = delete;

  // The connection's calls, on the loop's thread: accepted, a first send
  // took data, ended.
  void Opened();
  void Answered();
  void Closed();

  // From any thread.
  // Accepted connections not yet ended.
  int OpenConnections() const { return m_open; }
  // SteadyMs when a connection last ended; 0 before the first.
  int64_t LastCloseMs() const { return m_lastCloseMs; }
  // Accepted connections that sent something.
  uint64_t AnsweredConnections() const { return m_answered; }

 private:
  std::atomic<int> m_open{0};
  std::atomic<int64_t> m_lastCloseMs{0};
  std::atomic<uint64_t> m_answered{0};
};
