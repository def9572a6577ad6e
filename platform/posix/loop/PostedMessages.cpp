#include "platform/posix/loop/PostedMessages.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

PostedMessages::PostedMessages() : m_wake(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (m_wake < 0) {
    std::perror("velmar: event loop");
    std::abort();
  }
}

PostedMessages::~PostedMessages() { close(m_wake); }

void PostedMessages::Post(const PostedMessage& message) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_queue.push_back(message);
  }
  Wake();
}

std::vector<PostedMessage> PostedMessages::TakeAll() {
  uint64_t count;
  while (read(m_wake, &count, sizeof count) < 0 && errno == EINTR) {
  }
  std::vector<PostedMessage> taken;
  std::lock_guard<std::mutex> lock(m_lock);
  taken.swap(m_queue);
  return taken;
}

void PostedMessages::PutBack(std::vector<PostedMessage>::const_iterator first,
                             std::vector<PostedMessage>::const_iterator last) {
  if (first == last) return;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_queue.insert(m_queue.begin(), first, last);
  }
  Wake();
}

void PostedMessages::Wake() {
  uint64_t one = 1;
  while (write(m_wake, &one, sizeof one) < 0 && errno == EINTR) {
  }
}
