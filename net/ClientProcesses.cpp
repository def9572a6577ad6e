#include "net/ClientProcesses.h"

#include "platform/ProcessWatch.h"
#include "platform/SteadyClock.h"

ClientProcesses::~ClientProcesses() {
  for (int i = 0; i < m_count.load(std::memory_order_acquire); ++i) CloseProcessWatch(m_watches[i]);
}

bool ClientProcesses::Following() const { return SteadyMs() < m_untilMs.load(std::memory_order_acquire); }

void ClientProcesses::Add(uint32_t pid) {
  if (pid == 0) return;
  const int count = m_count.load(std::memory_order_relaxed);
  if (count == kMaxFollowed) return;
  for (int i = 0; i < count; ++i)
    if (m_pids[i] == pid) return;
  const intptr_t watch = OpenProcessWatch(pid);
  if (watch == -1) return;
  m_pids[count] = pid;
  m_watches[count] = watch;
  m_count.store(count + 1, std::memory_order_release);
}

bool ClientProcesses::AllEnded() const {
  const int count = m_count.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i)
    if (!ProcessWatchEnded(m_watches[i])) return false;
  return true;
}

uint32_t ClientProcesses::LivePid(int index) const {
  return ProcessWatchEnded(m_watches[index]) ? 0 : m_pids[index];
}

ClientProcesses& ProcessClientProcesses() {
  static ClientProcesses processes;
  return processes;
}

std::vector<uint32_t> ClientProcesses::LivePids() const {
  std::vector<uint32_t> pids;
  for (int i = 0; i < Followed(); ++i)
    if (const uint32_t pid = LivePid(i)) pids.push_back(pid);
  return pids;
}
