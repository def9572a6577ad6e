// The application object: brings the server up, starts the browser session
// on a worker thread, and ends the message loop when the browser ends.
#pragma once

#include "app/browser/BrowserSession.h"
#include "platform/CWinApp.h"
#include "platform/CWnd.h"
#include "response/CContentArchive.h"

class CLocalServer;

class CLauncherApp : public CWinApp {
 public:
  CLauncherApp();
  ~CLauncherApp() override;

  BOOL InitInstance() override;
  // After the message loop (or a failed start): the browser session's
  // clean-up. Its result is the exit status only of a start that failed
  // (after the loop, Run's quit code is), and a failed start is not a
  // success to the program's caller: 1.
  int ExitInstance() override;
  // The worker thread: runs the browser session at the start URL, shows its
  // failure, if any, and posts WM_QUIT to the hidden window. param is the
  // application object.
  static UINT BrowserThreadProc(LPVOID param);

  CWnd m_hiddenWnd;
  // The content a bundle carries at the end of the executable, read before
  // the server that serves it; the folder is served without one.
  CContentArchive m_archive;
  CLocalServer* m_server = nullptr;
  CString m_startPage;
  BrowserSession m_browser;
};
