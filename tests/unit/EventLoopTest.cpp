// The socket notifications the connection engine relies on, over real
// loopback connections.
#include "platform/CAsyncSocket.h"
#include "platform/WinApi.h"
#include "platform/posix/loop/EventLoop.h"

#include "Loopback.h"

#include <gtest/gtest.h>

#include <sys/epoll.h>

#include <thread>
#include <vector>

namespace {

// Drives the event loop over loopback connections and checks which socket notifications come out,
// in what order and how often. A Recorder is attached to the server end of a LoopbackPair; its
// callbacks append words to seen, and a test compares that list after some rounds of RunOnce or
// PumpUntil. Further tests post quit messages to a window, arm timers, or read a socket's
// registration record to check its epoll state. They all work on EventLoop::Current(), so sockets,
// timers and messages have to be used on the thread whose loop is pumped.
struct Recorder : CAsyncSocket {
  std::vector<std::string> seen;
  bool closeOnClose = false;
  bool deleteOnReceive = false;
  bool* deleted = nullptr;
  ~Recorder() override {
    // The flag lives outside the object, since a test cannot read a member of a Recorder that has
    // already destroyed itself.
    if (deleted) *deleted = true;
  }
  void OnReceive(int) override {
    seen.push_back("receive");
    // Nothing may touch a member after the delete, so the function returns before it reaches
    // Receive.
    if (deleteOnReceive) {
      delete this;
      return;
    }
    // Four bytes a call make one message span several notifications: ten bytes are taken as 4, 4
    // and 2.
    char buf[4];
    Receive(buf, sizeof buf);  // leaves the rest waiting on purpose
  }
  void OnSend(int) override { seen.push_back("send"); }
  void OnClose(int) override {
    seen.push_back("close");
    // Closes from inside the notification, so the loop has to cope with a socket that is gone when
    // the callback returns.
    if (closeOnClose) Close();
  }
};

size_t Count(const std::vector<std::string>& v, const std::string& what) {
  return static_cast<size_t>(std::count(v.begin(), v.end(), what));
}

}  // namespace

TEST(EventLoop, WriteNotificationComesOnceAtOnceWhenSelected) {
  test::LoopbackPair pair;
  Recorder s;
  // FD_WRITE is left out here. The fresh connection could take output at once, so a "send" in the
  // next round would be one nobody selected.
  ASSERT_TRUE(s.Attach(pair.server, FD_READ | FD_CLOSE));
  EventLoop::Current().RunOnce(20);
  EXPECT_EQ(Count(s.seen, "send"), 0u);
  s.AsyncSelect(FD_WRITE | FD_CLOSE);
  // The socket stays writable through both rounds, so a loop that reported plain readiness would
  // count 2 here.
  EventLoop::Current().RunOnce(20);
  EventLoop::Current().RunOnce(20);
  EXPECT_EQ(Count(s.seen, "send"), 1u) << "one OnSend per selection, not one per wakeup";
  // Selecting the same events again arms the notification anew, although the mask has not changed:
  // the count goes from 1 to 2.
  s.AsyncSelect(FD_WRITE | FD_CLOSE);
  EventLoop::Current().RunOnce(20);
  EXPECT_EQ(Count(s.seen, "send"), 2u);
}

TEST(EventLoop, ReadNotificationsRepeatWhileDataWaitsAndCloseComesAfterIt) {
  test::LoopbackPair pair;
  auto* s = new Recorder();
  s->closeOnClose = true;
  ASSERT_TRUE(s->Attach(pair.server, FD_READ | FD_CLOSE));
  pair.Send("0123456789");  // three reads of at most 4 bytes
  // Data and close are both sent before the first round, so the order in seen comes from the loop
  // and not from when the client acted.
  pair.CloseClient();
  ASSERT_TRUE(test::PumpUntil([&] { return Count(s->seen, "close") == 1; }));
  std::vector<std::string> expected = {"receive", "receive", "receive", "close"};
  EXPECT_EQ(s->seen, expected);
  // Extra rounds give a stray notification the chance to appear after OnClose has closed the
  // socket.
  for (int i = 0; i < 5; ++i) EventLoop::Current().RunOnce(5);
  EXPECT_EQ(s->seen, expected) << "nothing after Close";
  delete s;
}

TEST(EventLoop, ObjectMayDestroyItselfInsideItsNotification) {
  test::LoopbackPair pair;
  bool deleted = false;
  auto* s = new Recorder();
  s->deleteOnReceive = true;
  s->deleted = &deleted;
  // With all three events selected, reading, writing and closing can be due together. Whichever
  // callback destroys the object, the loop must not go on to the others.
  ASSERT_TRUE(s->Attach(pair.server, FD_READ | FD_WRITE | FD_CLOSE));
  pair.Send("x");
  pair.CloseClient();  // a close is pending in the same wakeup as the data
  ASSERT_TRUE(test::PumpUntil([&] { return deleted; }));
  // These rounds carry no expectation of their own; a leftover reference to the destroyed object
  // would be used here.
  for (int i = 0; i < 5; ++i) EventLoop::Current().RunOnce(5);
}

TEST(EventLoop, CloseIsNotDeliveredWhileUnselectedDataWaitsAndDoesNotSpin) {
  test::LoopbackPair pair;
  Recorder s;
  // FD_READ is not selected, so the bytes sent next stay unread and the close has to wait behind
  // them.
  ASSERT_TRUE(s.Attach(pair.server, FD_CLOSE));
  pair.Send("unread");
  // Ends only the client's sending direction: the server end sees the end of the stream while the
  // client's descriptor stays open.
  shutdown(pair.client, SHUT_WR);
  for (int i = 0; i < 20; ++i) EventLoop::Current().RunOnce(5);
  EXPECT_EQ(Count(s.seen, "close"), 0u);
  EXPECT_TRUE(s.seen.empty());
}

TEST(EventLoop, QuitPostedFromAnotherThreadEndsRunWithItsCode) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = TEXT("EventLoopTestWindow");
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, TEXT("EventLoopTestWindow"), nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  std::thread poster([hwnd] {
    // The delay lets Run normally be waiting already when the message arrives, so the post has to
    // wake it from another thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostMessageW(hwnd, WM_QUIT, 7, 0);
  });
  EXPECT_EQ(EventLoop::Current().Run(), 7);
  // The thread uses the window handle, so it is joined before the window is destroyed.
  poster.join();
  DestroyWindow(hwnd);
}

TEST(EventLoop, TimerCancelledByAnEarlierTimerOfTheSameRoundDoesNotFire) {
  EventLoop& loop = EventLoop::Current();
  std::vector<std::string> fired;
  // Declared before the first timer because its callback captures the variable by reference; the
  // id is filled in below, before either timer can run.
  EventLoop::TimerId second = 0;
  loop.AddTimer(0, [&] {
    fired.push_back("first");
    loop.CancelTimer(second);
  });
  second = loop.AddTimer(0, [&] { fired.push_back("second"); });
  // Makes both zero-delay timers overdue, so that they fall into the same round.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  loop.RunOnce(0);
  // A second round shows that the cancelled timer is gone and not merely put off.
  loop.RunOnce(0);
  EXPECT_EQ(fired, std::vector<std::string>{"first"});
}

TEST(EventLoop, MessagesPostedBehindTheQuitWaitForTheNextLoop) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = TEXT("EventLoopTestWindow");
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, TEXT("EventLoopTestWindow"), nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  PostMessageW(hwnd, WM_QUIT, 7, 0);
  PostMessageW(hwnd, WM_QUIT, 9, 0);
  // The first quit ends this loop with 7 and must leave the second one, with 9, in the queue.
  EXPECT_EQ(EventLoop::Current().Run(), 7);
  // The second quit is still queued: the next loop ends at once with its code.
  ASSERT_FALSE(EventLoop::Current().RunOnce(100));
  EXPECT_EQ(EventLoop::Current().Run(), 9);
  DestroyWindow(hwnd);
}

TEST(EventLoop, ReselectedReadIsCheckedAtOnceAfterADeadSocketLeftEpoll) {
  test::LoopbackPair pair;
  Recorder s;
  ASSERT_TRUE(s.Attach(pair.server, FD_READ | FD_CLOSE));
  // This round puts the socket into epoll with input interest before the selection changes.
  EventLoop::Current().RunOnce(0);
  // Input interest lingers through the switch to sending.
  s.AsyncSelect(FD_WRITE | FD_CLOSE);
  EventLoop::Current().RunOnce(0);
  ASSERT_EQ(Count(s.seen, "send"), 1u);
  // Both directions shut with data unread: a hang-up that is owed nothing
  // while reads are not selected, so the socket leaves epoll.
  shutdown(pair.server, SHUT_WR);
  pair.Send("data");
  pair.CloseClient();
  for (int i = 0; i < 5; ++i) EventLoop::Current().RunOnce(5);
  // Neither "receive" nor "close" may have come: reads are not selected, and the close waits
  // behind the unread data.
  ASSERT_TRUE(s.seen == std::vector<std::string>{"send"});
  s.AsyncSelect(FD_READ | FD_CLOSE);
  // A single round, because the socket is no longer in epoll to report the data; the new selection
  // itself must cause the look.
  EventLoop::Current().RunOnce(0);
  EXPECT_EQ(Count(s.seen, "receive"), 1u) << "the waiting data is looked at in the round that selected it";
}

// The tuned paths of the loop, each as steps on a real connection (or a
// listener) and the state its registration must be left in.
namespace {

// Accepts nothing; the cases only look at the listener's registration.
struct Listener : CAsyncSocket {
  void OnAccept(int) override {}
};

enum class Step {
  AttachForReading,  // the connection, selected FD_READ | FD_CLOSE
  AttachForClose,    // the connection, selected FD_CLOSE alone
  SelectWriting,     // FD_WRITE | FD_CLOSE
  SelectReading,     // FD_READ | FD_CLOSE
  ClientSends,
  ClientCloses,
  Round,
  CreateListener,
  PauseAccept,
  OutlastPause,      // sleeps past the accept pause, then a round
};

// The last three fields are the state expected after the final step. Membership In with mask 0
// means still registered, but with no events asked for.
struct TunedPathCase {
  const char* name;
  std::vector<Step> steps;
  EpollMembership membership;
  uint32_t mask;
  PeerClose peerClose;
};

}  // namespace

TEST(EventLoop, TunedPathsLeaveTheStateTheTableSays) {
  using enum Step;
  // When lingering input interest fires, only EPOLLIN is taken out of this pair, so that case
  // expects EPOLLRDHUP alone.
  constexpr uint32_t kInput = EPOLLIN | EPOLLRDHUP;
  const TunedPathCase cases[] = {
      {"a selected connection waits for the end of the round to enter epoll", {AttachForReading},
       EpollMembership::AtEndOfRound, 0, PeerClose::Open},
      {"and is in it after the round", {AttachForReading, Round}, EpollMembership::In, kInput, PeerClose::Open},
      {"input interest lingers through the switch to sending", {AttachForReading, Round, SelectWriting, Round},
       EpollMembership::In, kInput, PeerClose::Open},
      {"lingering input interest is dropped once it fires",
       {AttachForReading, Round, SelectWriting, Round, ClientSends, Round, Round}, EpollMembership::In,
       EPOLLRDHUP, PeerClose::Open},
      {"a close behind unselected data is muted, not watched",
       {AttachForClose, Round, ClientSends, ClientCloses, Round, Round}, EpollMembership::In, 0, PeerClose::Muted},
      {"a muted close is delivered once the data is selected and read",
       {AttachForClose, Round, ClientSends, ClientCloses, Round, Round, SelectReading, Round, Round, Round},
       EpollMembership::In, kInput, PeerClose::Delivered},
      {"a paused listener leaves epoll's interest", {CreateListener, PauseAccept}, EpollMembership::In, 0,
       PeerClose::Open},
      {"and takes it back when the pause is over", {CreateListener, PauseAccept, OutlastPause},
       EpollMembership::In, EPOLLIN, PeerClose::Open},
  };
  for (const TunedPathCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::LoopbackPair pair;
    Recorder connection;
    Listener listener;
    // Points at the socket whose registration is checked; CreateListener moves it to the listener.
    CAsyncSocket* looked = &connection;
    for (Step step : c.steps) {
      switch (step) {
        case AttachForReading: connection.Attach(pair.server, FD_READ | FD_CLOSE); break;
        case AttachForClose: connection.Attach(pair.server, FD_CLOSE); break;
        case SelectWriting: connection.AsyncSelect(FD_WRITE | FD_CLOSE); break;
        case SelectReading: connection.AsyncSelect(FD_READ | FD_CLOSE); break;
        case ClientSends: pair.Send("data"); break;
        case ClientCloses: pair.CloseClient(); break;
        case Round: EventLoop::Current().RunOnce(5); break;
        case CreateListener:
          listener.Create(0, SOCK_STREAM, FD_ACCEPT, TEXT("127.0.0.1"));
          looked = &listener;
          break;
        case PauseAccept:
          EventLoop::Current().PauseAccept(const_cast<SocketRegistration*>(EventLoop::RegistrationOf(listener)));
          break;
        case OutlastPause:
          std::this_thread::sleep_for(std::chrono::milliseconds(60));
          EventLoop::Current().RunOnce(5);
          break;
      }
    }
    const SocketRegistration* reg = EventLoop::RegistrationOf(*looked);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->epoll, c.membership);
    EXPECT_EQ(reg->epollMask, c.mask);
    EXPECT_EQ(reg->peerClose, c.peerClose);
    // Finds bits that are wanted but not watched. Extra bits are allowed, which is what lets input
    // interest linger while only writing is selected.
    if (reg->epoll == EpollMembership::In) {
      EXPECT_EQ(EpollMaskFor(*reg) & ~reg->epollMask, 0u) << "epoll watches at least what the table asks for";
    }
    // Both are closed and the loop gets a round before they go out of scope, so that one case
    // leaves nothing for the next.
    connection.Close();
    listener.Close();
    EventLoop::Current().RunOnce(0);
  }
}
