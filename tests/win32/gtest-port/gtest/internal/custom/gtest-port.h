// GoogleTest's hook for a platform's own pieces, taken for the Windows tests:
// the toolchain's standard library has no std::mutex or
// std::condition_variable, which GoogleTest's thread start-up signal is made
// of elsewhere. This one is a Windows event.
#pragma once

// The system's own inclusion of <windows.h>, with its settings.
#include "platform/WinTypes.h"

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

// Lets threads that wait for it go once it is notified; made and destroyed by
// the thread that notifies.
class Notification {
 public:
  Notification() : m_event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Notification() { CloseHandle(m_event); }
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { SetEvent(m_event); }
  void WaitForNotification() { WaitForSingleObject(m_event, INFINITE); }

 private:
  HANDLE m_event;
};

}  // namespace internal
}  // namespace testing
