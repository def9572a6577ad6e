// The messages posted to one thread's windows, from any thread: queued under
// a lock, with an eventfd that the thread's loop watches, so that a post
// wakes the loop wherever it waits.
#pragma once

#include "platform/WinTypes.h"

#include <mutex>
#include <vector>

struct PostedMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

class PostedMessages {
 public:
  // Ends the process when the system gives no eventfd: a loop that cannot be
  // woken would never see a message.
  PostedMessages();
  ~PostedMessages();
  PostedMessages(const PostedMessages&) = delete;
  PostedMessages& operator=(const PostedMessages&) = delete;

  // Readable while messages wait; the loop watches it.
  int WakeDescriptor() const { return m_wake; }

  // Thread-safe.
  void Post(const PostedMessage& message);
  // Takes every message posted so far, and the wakeup that announced them.
  std::vector<PostedMessage> TakeAll();
  // Puts messages taken but not delivered back ahead of any posted since,
  // and owes the wakeup for them again.
  void PutBack(std::vector<PostedMessage>::const_iterator first, std::vector<PostedMessage>::const_iterator last);

 private:
  void Wake();

  int m_wake;  // eventfd
  std::mutex m_lock;
  std::vector<PostedMessage> m_queue;
};
