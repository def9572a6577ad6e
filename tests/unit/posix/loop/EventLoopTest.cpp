// The socket notifications the connection engine relies on, over real
// loopback connections.
#include "platform/CAsyncSocket.h"
#include "platform/WinApi.h"
#include "platform/posix/loop/EventLoop.h"
#include "platform/posix/loop/SocketRegistration.h"

#include "Loopback.h"

#include <gtest/gtest.h>

#include <sys/epoll.h>

#include <thread>
#include <vector>

namespace {

struct Recorder : CAsyncSocket {
  std::vector<std::string> seen;
  bool closeOnClose = false;
  bool deleteOnReceive = false;
  bool* deleted = nullptr;
  ~Recorder() override {
    if (deleted) *deleted = true;
  }
  void OnReceive(int) override {
    seen.push_back("receive");
    if (deleteOnReceive) {
      delete this;
      return;
    }
    char buf[4];
    Receive(buf, sizeof buf);  // leaves the rest waiting on purpose
  }
  void OnSend(int) override { seen.push_back("send"); }
  void OnClose(int) override {
    seen.push_back("close");
    if (closeOnClose) Close();
  }
};

size_t Count(const std::vector<std::string>& v, const std::string& what) {
  return static_cast<size_t>(std::count(v.begin(), v.end(), what));
}

// A window of the default procedure, for messages to be posted to.
HWND PlainWindow() {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.lpszClassName = TEXT("EventLoopTestWindow");
  RegisterClassW(&wc);
  return CreateWindowExW(0, TEXT("EventLoopTestWindow"), nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

TEST(EventLoop, WriteNotificationComesOnceAtOnceWhenSelected) {
  test::LoopbackPair pair;
  Recorder s;
  ASSERT_TRUE(s.Attach(pair.server, FD_READ | FD_CLOSE));
  EventLoop::Current().RunOnce(20);
  EXPECT_EQ(Count(s.seen, "send"), 0u);
  s.AsyncSelect(FD_WRITE | FD_CLOSE);
  EventLoop::Current().RunOnce(20);
  EventLoop::Current().RunOnce(20);
  EXPECT_EQ(Count(s.seen, "send"), 1u) << "one OnSend per selection, not one per wakeup";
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
  pair.CloseClient();
  ASSERT_TRUE(test::PumpUntil([&] { return Count(s->seen, "close") == 1; }));
  std::vector<std::string> expected = {"receive", "receive", "receive", "close"};
  EXPECT_EQ(s->seen, expected);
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
  ASSERT_TRUE(s->Attach(pair.server, FD_READ | FD_WRITE | FD_CLOSE));
  pair.Send("x");
  pair.CloseClient();  // a close is pending in the same wakeup as the data
  ASSERT_TRUE(test::PumpUntil([&] { return deleted; }));
  for (int i = 0; i < 5; ++i) EventLoop::Current().RunOnce(5);
}

// One pass of owed notifications: the first socket's OnSend selects a third
// for writing and closes the second, which waits later in the same pass. The
// close must take out of the queue only what is in it: the third is still
// owed its OnSend.
struct Conductor : CAsyncSocket {
  CAsyncSocket* toClose = nullptr;
  CAsyncSocket* toSelect = nullptr;
  void OnSend(int) override {
    toSelect->AsyncSelect(FD_WRITE | FD_CLOSE);
    toClose->Close();
  }
};

TEST(EventLoop, ClosingASocketLaterInTheSamePassKeepsWhatWasQueuedSince) {
  test::LoopbackPair first, second, third;
  Conductor a;
  Recorder b, c;
  ASSERT_TRUE(a.Attach(first.server, FD_CLOSE));
  ASSERT_TRUE(b.Attach(second.server, FD_CLOSE));
  ASSERT_TRUE(c.Attach(third.server, FD_CLOSE));
  a.toClose = &b;
  a.toSelect = &c;
  a.AsyncSelect(FD_WRITE | FD_CLOSE);
  b.AsyncSelect(FD_WRITE | FD_CLOSE);
  ASSERT_TRUE(test::PumpUntil([&] { return Count(c.seen, "send") == 1; }));
  EXPECT_EQ(Count(b.seen, "send"), 0u) << "a closed socket is owed nothing";
}

TEST(EventLoop, CloseIsNotDeliveredWhileUnselectedDataWaitsAndDoesNotSpin) {
  test::LoopbackPair pair;
  Recorder s;
  ASSERT_TRUE(s.Attach(pair.server, FD_CLOSE));
  pair.Send("unread");
  shutdown(pair.client, SHUT_WR);
  for (int i = 0; i < 20; ++i) EventLoop::Current().RunOnce(5);
  EXPECT_EQ(Count(s.seen, "close"), 0u);
  EXPECT_TRUE(s.seen.empty());
}

TEST(EventLoop, QuitPostedFromAnotherThreadEndsRunWithItsCode) {
  HWND hwnd = PlainWindow();
  ASSERT_NE(hwnd, nullptr);
  std::thread poster([hwnd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostMessageW(hwnd, WM_QUIT, 7, 0);
  });
  EXPECT_EQ(EventLoop::Current().Run(), 7);
  poster.join();
  DestroyWindow(hwnd);
}

TEST(EventLoop, TimerCancelledByAnEarlierTimerOfTheSameRoundDoesNotFire) {
  EventLoop& loop = EventLoop::Current();
  std::vector<std::string> fired;
  EventLoop::TimerId second = 0;
  loop.AddTimer(0, [&] {
    fired.push_back("first");
    loop.CancelTimer(second);
  });
  second = loop.AddTimer(0, [&] { fired.push_back("second"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  loop.RunOnce(0);
  loop.RunOnce(0);
  EXPECT_EQ(fired, std::vector<std::string>{"first"});
}

TEST(EventLoop, MessagesPostedBehindTheQuitWaitForTheNextLoop) {
  HWND hwnd = PlainWindow();
  ASSERT_NE(hwnd, nullptr);
  PostMessageW(hwnd, WM_QUIT, 7, 0);
  PostMessageW(hwnd, WM_QUIT, 9, 0);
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
  ASSERT_TRUE(s.seen == std::vector<std::string>{"send"});
  s.AsyncSelect(FD_READ | FD_CLOSE);
  EventLoop::Current().RunOnce(0);
  EXPECT_EQ(Count(s.seen, "receive"), 1u) << "the waiting data is looked at in the round that selected it";
}

// The tuned paths of the loop, each as steps on a real connection (or a
// listener) and the state its registration must be left in.
namespace {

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
    if (reg->epoll == EpollMembership::In) {
      EXPECT_EQ(EpollMaskFor(*reg) & ~reg->epollMask, 0u) << "epoll watches at least what the table asks for";
    }
    connection.Close();
    listener.Close();
    EventLoop::Current().RunOnce(0);
  }
}

// A connection's input on its way to OnReceive: the loop receives it ahead of
// the notification (rather than asking for a count first), and Receive hands
// it over first, in order, with what the socket said.
namespace {

struct Reader : CAsyncSocket {
  int piece = 4;
  bool takes = true;  // whether OnReceive calls Receive at all
  std::string got;
  int receives = 0;
  bool closed = false;
  void OnReceive(int) override {
    ++receives;
    if (!takes) return;
    char buf[64];
    int n = Receive(buf, piece);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
  }
  void OnClose(int) override { closed = true; }
};

}  // namespace

TEST(EventLoopInput, WaitingInputIsReadAheadAndTakenInPiecesInOrder) {
  test::LoopbackPair pair;
  pair.Send("0123456789");
  Reader s;
  ASSERT_TRUE(s.Attach(pair.server, FD_READ | FD_CLOSE));
  EventLoop::Current().RunOnce(0);
  EXPECT_EQ(test::BytesWaiting(pair.server), 0) << "the loop's receive took the input out of the socket";
  for (int i = 0; i < 3; ++i) EventLoop::Current().RunOnce(0);
  EXPECT_EQ(s.got, "0123456789");
  EXPECT_EQ(s.receives, 3) << "one notification per piece, none once all is taken";
}

TEST(EventLoopInput, NothingWaitingOwesNoNotification) {
  test::LoopbackPair pair;
  Reader s;
  ASSERT_TRUE(s.Attach(pair.server, FD_READ | FD_CLOSE));
  for (int i = 0; i < 3; ++i) EventLoop::Current().RunOnce(0);
  EXPECT_EQ(s.receives, 0);
  EXPECT_EQ(EventLoop::RegistrationOf(s)->input, InputState::Drained);
}

TEST(EventLoopInput, AResetFoundAheadIsTheNextReceivesError) {
  test::LoopbackPair pair;
  linger abort{1, 0};
  setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  pair.CloseClient();
  Reader s;
  ASSERT_TRUE(s.Attach(pair.server, FD_READ | FD_CLOSE));
  ASSERT_TRUE(test::PumpUntil([&] { return s.closed; }));
  EXPECT_EQ(s.receives, 0);
  char buf[4];
  EXPECT_EQ(s.Receive(buf, sizeof buf), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
}

TEST(EventLoopInput, InputReadAheadButNeverTakenResetsThePeerAtTheClose) {
  test::LoopbackPair pair;
  pair.Send("unread");
  Reader s;
  s.takes = false;
  ASSERT_TRUE(s.Attach(pair.server, FD_READ | FD_CLOSE));
  ASSERT_TRUE(test::PumpUntil([&] { return s.receives > 0; }));
  s.Close();
  bool reset = false;
  test::ReadUntilClosed(pair.client, 2000, &reset);
  EXPECT_TRUE(reset) << "as a close with the input still in the socket does";
}

// The shutdown of both directions that ends a response, and the close right
// after it: the peer must see exactly what the two separate calls give it.
namespace {

struct Closer : CAsyncSocket {};

struct Ending {
  std::string received;
  bool reset = false;
  bool operator==(const Ending&) const = default;
};

void PrintTo(const Ending& e, std::ostream* out) {
  *out << (e.reset ? "reset" : "orderly end") << " after \"" << e.received << "\"";
}

enum class Input { None, Drained, LeftUnread };

// The client's view of a response ended by shutdown and close, done by hand.
Ending ByHand(Input input) {
  test::LoopbackPair pair;
  if (input != Input::None) pair.Send("more input");
  const std::string response = "HTTP/1.1 200 OK\r\n\r\nbody";
  ::send(pair.server, response.data(), response.size(), MSG_NOSIGNAL);
  if (input == Input::Drained) {
    char buf[64];
    while (recv(pair.server, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
  }
  ::shutdown(pair.server, SHUT_RDWR);
  close(pair.server);
  Ending ending;
  ending.received = test::ReadUntilClosed(pair.client, 2000, &ending.reset);
  return ending;
}

Ending ThroughTheSocket(Input input) {
  test::LoopbackPair pair;
  if (input != Input::None) pair.Send("more input");
  Closer s;
  s.Attach(pair.server, FD_WRITE | FD_CLOSE);
  const std::string response = "HTTP/1.1 200 OK\r\n\r\nbody";
  s.Send(response.data(), static_cast<int>(response.size()));
  if (input == Input::Drained) {
    char buf[64];
    while (s.Receive(buf, sizeof buf) > 0) {
    }
  }
  s.ShutdownBeforeClose();
  s.Close();
  Ending ending;
  ending.received = test::ReadUntilClosed(pair.client, 2000, &ending.reset);
  return ending;
}

}  // namespace

TEST(EventLoopShutdown, ACloseRightAfterTheShutdownEndsTheConnectionAsBothCallsDo) {
  for (Input input : {Input::None, Input::Drained, Input::LeftUnread}) {
    SCOPED_TRACE(static_cast<int>(input));
    const Ending expected = ByHand(input);
    EXPECT_EQ(ThroughTheSocket(input), expected);
    if (input != Input::LeftUnread) {
      EXPECT_FALSE(expected.reset) << "a clean end of the input, no reset";
    }
  }
}

TEST(EventLoopShutdown, TheShutdownWaitsForTheCloseOnlyUntilTheSocketIsUsedOrTheRoundEnds) {
  for (bool usedFirst : {false, true}) {
    SCOPED_TRACE(usedFirst ? "a send after the shutdown" : "no close in the round");
    test::LoopbackPair pair;
    Closer s;
    ASSERT_TRUE(s.Attach(pair.server, FD_CLOSE));
    char buf[8];
    ASSERT_EQ(s.Receive(buf, sizeof buf), SOCKET_ERROR);  // drained
    s.ShutdownBeforeClose();
    EXPECT_EQ(EventLoop::RegistrationOf(s)->shutdown, ShutdownState::AtClose);
    pollfd ready{pair.client, POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 0), 0) << "no FIN yet";
    if (usedFirst) {
      EXPECT_EQ(s.Send("x", 1), SOCKET_ERROR) << "a socket shut down takes no more data";
    } else {
      EventLoop::Current().RunOnce(0);
    }
    EXPECT_EQ(EventLoop::RegistrationOf(s)->shutdown, ShutdownState::Done);
    EXPECT_EQ(recv(pair.client, buf, sizeof buf, MSG_DONTWAIT), 0) << "the FIN is out";
    s.Close();
  }
}

namespace {

// What a window timer's function does at its second call, at which call the
// timer then stops (0: it runs on), and whether its window is left.
struct WindowTimerCase {
  const char* what;
  void (*atSecondCall)(HWND window, UINT_PTR id);
  int stopsAt;
  bool windowLeft;
};

struct TimerRun {
  const WindowTimerCase* row;
  HWND window;
  int calls = 0;
};

void CALLBACK CountCall(HWND window, UINT message, UINT_PTR id, DWORD) {
  auto* run = reinterpret_cast<TimerRun*>(id);
  EXPECT_EQ(window, run->window);
  EXPECT_EQ(message, static_cast<UINT>(WM_TIMER));
  if (++run->calls == 2) run->row->atSecondCall(window, id);
}

}  // namespace

TEST(EventLoop, WindowTimerRepeatsUntilKilledOrItsWindowEndsEvenFromInsideItsCall) {
  const WindowTimerCase rows[] = {
      {"runs on", [](HWND, UINT_PTR) {}, 0, true},
      {"killed", [](HWND w, UINT_PTR id) { EXPECT_TRUE(KillTimer(w, id)); }, 2, true},
      {"window destroyed", [](HWND w, UINT_PTR) { DestroyWindow(w); }, 2, false},
      // Set again under its id: still one timer, not two.
      {"set again", [](HWND w, UINT_PTR id) { EXPECT_EQ(SetTimer(w, id, 10, CountCall), id); }, 0, true},
  };
  for (const WindowTimerCase& row : rows) {
    TimerRun run{&row, PlainWindow()};
    const auto id = reinterpret_cast<UINT_PTR>(&run);
    ASSERT_EQ(SetTimer(run.window, id, 1, CountCall), id) << row.what;
    // Calls come at least 10 ms apart: a second's rounds give a running timer
    // its six calls.
    for (int round = 0; round < 200 && run.calls < 6; ++round) EventLoop::Current().RunOnce(5);
    if (row.stopsAt != 0) {
      EXPECT_EQ(run.calls, row.stopsAt) << row.what;
    } else {
      EXPECT_EQ(run.calls, 6) << row.what;
      EXPECT_TRUE(KillTimer(run.window, id)) << row.what;
      EXPECT_FALSE(KillTimer(run.window, id)) << row.what;
      const int calls = run.calls;
      for (int round = 0; round < 5; ++round) EventLoop::Current().RunOnce(12);
      EXPECT_EQ(run.calls, calls) << row.what << ": called after it was killed";
    }
    if (row.windowLeft) DestroyWindow(run.window);
  }
}

TEST(EventLoop, WindowTimerNeedsAWindowAnIdAndAFunction) {
  HWND window = PlainWindow();
  EXPECT_EQ(SetTimer(nullptr, 1, 10, CountCall), 0u);
  EXPECT_EQ(SetTimer(window, 0, 10, CountCall), 0u);
  EXPECT_EQ(SetTimer(window, 1, 10, nullptr), 0u);
  EXPECT_FALSE(KillTimer(window, 1));
  DestroyWindow(window);
}
