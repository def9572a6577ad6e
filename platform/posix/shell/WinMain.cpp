#include "platform/CWinApp.h"
#include "platform/CommandLine.h"
#include "platform/WinApi.h"
#include "platform/posix/loop/EventLoop.h"
#include "platform/posix/process/ProcessArguments.h"

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <sys/resource.h>
#include <thread>

namespace {

// The signals that end the launcher from outside. They are blocked in every
// thread and taken by one thread of their own, which ends the message loop
// like the browser's end does, so that the launcher leaves nothing behind.
sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

// Started before any other thread, so that all of them inherit the mask;
// children get their own (CreateProcessW resets it). Returns the signal that
// arrived, 0 while none has.
std::atomic<int>& WatchEndingSignals(EventLoop& mainLoop) {
  static std::atomic<int> received{0};
  const sigset_t set = EndingSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([set, &mainLoop] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    received = sig;
    mainLoop.Post(nullptr, WM_QUIT, 0, 0);
  }).detach();
  return received;
}

// After the launcher's own clean-up, the signal ends the process as it would
// have without the launcher's handling, so that its parent sees why.
void EndBy(int sig) {
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  raise(sig);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Every connection takes a descriptor, and the usual soft limit of 1,024 is
// far below what the system allows: idle connections would fill it long
// before the hard limit.
void RaiseDescriptorLimit() {
  rlimit limit = {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int AfxWinMain(int argc, char** argv) {
  // Sockets send with MSG_NOSIGNAL, but a send from a file (FileSend.h)
  // cannot; this covers it and a closed stderr as well.
  std::signal(SIGPIPE, SIG_IGN);
  RaiseDescriptorLimit();
  SetProcessArguments(argc, argv);
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return 1;
  std::atomic<int>& endingSignal = WatchEndingSignals(EventLoop::Current());

  app->m_commandLineText = CommandLineTail(GetCommandLineW());
  app->m_lpCmdLine = app->m_commandLineText.GetBuffer(app->m_commandLineText.GetLength());
  // Run and a failed start both end with ExitInstance, where the application
  // cleans up, also when a signal ended the loop.
  const int code = app->InitInstance() ? app->Run() : app->ExitInstance();
  if (endingSignal != 0) EndBy(endingSignal);
  return code;
}
