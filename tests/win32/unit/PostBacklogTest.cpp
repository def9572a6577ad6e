// Posted messages the queue refused arrive later, once each and in order.
#include "platform/win32/PostBacklog.h"

#include "MessagePump.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr UINT kFirst = WM_APP + 1;
constexpr UINT_PTR kTimer = 7;

// A message-only window that records what reaches it and runs its backlog's
// timer; the backlog's posts are refused while refusals remain.
struct Receiver {
  Receiver()
      : backlog(kTimer, [this](HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
          if (refusals > 0) {
            --refusals;
            return FALSE;
          }
          return PostMessageW(window, message, wParam, lParam);
        }) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VelmarBacklogTest";
    RegisterClassW(&windowClass);
    window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             windowClass.hInstance, nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~Receiver() { DestroyWindow(window); }

  static LRESULT CALLBACK Procedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Receiver*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr && msg == WM_TIMER && wParam == kTimer) {
      ++self->timerRuns;
      self->backlog.Retry(hwnd);
      return 0;
    }
    if (self != nullptr && msg >= kFirst && msg < kFirst + 16) {
      self->received.push_back({msg, wParam});
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  }

  struct Seen {
    UINT message;
    WPARAM wParam;
    bool operator==(const Seen&) const = default;
  };

  int refusals = 0;
  int timerRuns = 0;
  PostBacklog backlog;
  HWND window = nullptr;
  std::vector<Seen> received;
};

TEST(PostBacklog, RefusedPostsArriveLaterInTheirOrderAndTheTimerStops) {
  Receiver receiver;
  receiver.refusals = 2;
  for (WPARAM n = 1; n <= 4; ++n) receiver.backlog.Post(receiver.window, kFirst, n, 0);
  // The later two were not refused, and still wait behind the first two.
  EXPECT_EQ(receiver.backlog.KeptCount(), 4u);
  EXPECT_EQ(receiver.refusals, 1);

  ASSERT_TRUE(PumpUntil([&] { return receiver.received.size() == 4; }));
  EXPECT_EQ(receiver.received, (std::vector<Receiver::Seen>{{kFirst, 1}, {kFirst, 2}, {kFirst, 3}, {kFirst, 4}}));
  EXPECT_EQ(receiver.backlog.KeptCount(), 0u);

  int runs = receiver.timerRuns;
  PumpFor(200);
  EXPECT_EQ(receiver.timerRuns, runs) << "the timer stops once nothing is kept";
  EXPECT_EQ(receiver.received.size(), 4u);

  // Taken at once again when the queue takes it.
  receiver.backlog.Post(receiver.window, kFirst, 5, 0);
  EXPECT_EQ(receiver.backlog.KeptCount(), 0u);
  ASSERT_TRUE(PumpUntil([&] { return receiver.received.size() == 5; }));
}

TEST(PostBacklog, ForgottenMessagesNeverArrive) {
  Receiver receiver;
  receiver.refusals = 3;
  receiver.backlog.Post(receiver.window, kFirst, 1, 0);
  receiver.backlog.Post(receiver.window, kFirst + 1, 2, 0);
  receiver.backlog.Post(receiver.window, kFirst, 3, 0);
  receiver.backlog.Forget(kFirst);
  ASSERT_TRUE(PumpUntil([&] { return !receiver.received.empty(); }));
  PumpFor(200);
  EXPECT_EQ(receiver.received, (std::vector<Receiver::Seen>{{kFirst + 1, 2}}));
}

}  // namespace
