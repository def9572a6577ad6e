#include "platform/CWinApp.h"
#include "platform/CommandLine.h"
#include "platform/WinApi.h"

int AfxWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return 1;
  app->m_hInstance = hInstance;
  // The command-line text follows the launcher's own rule for where the
  // program's name ends, not the run-time library's.
  app->m_commandLineText = CommandLineTail(GetCommandLineW());
  app->m_lpCmdLine = app->m_commandLineText.GetBuffer(app->m_commandLineText.GetLength());
  if (!app->InitInstance()) return app->ExitInstance();
  return app->Run();
}
