/*
 * Hands the process arguments and command line to the application object and returns what Run
 * gives, or what ExitInstance gives when InitInstance fails.
 */
#include "platform/CWinApp.h"
#include "platform/CommandLine.h"
#include "platform/WinApi.h"
#include "platform/posix/ProcessArguments.h"

#include <csignal>

int AfxWinMain(int argc, char** argv) {
  // Sockets send with MSG_NOSIGNAL; this covers a closed stderr as well.
  std::signal(SIGPIPE, SIG_IGN);
  SetProcessArguments(argc, argv);
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return 1;
  app->m_commandLineText = CommandLineTail(GetCommandLineW());
  // The pointer leads into m_commandLineText's own buffer, so that string must stay unchanged
  // while m_lpCmdLine is in use.
  app->m_lpCmdLine = app->m_commandLineText.GetBuffer(app->m_commandLineText.GetLength());
  if (!app->InitInstance()) return app->ExitInstance();
  return app->Run();
}
