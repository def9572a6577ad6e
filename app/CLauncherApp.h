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
  // After the message loop (or a start that did not reach it): the browser
  // session's clean-up. Its result is the exit status only of such a start
  // (after the loop, Run's quit code is): 1 for a failed start, which is no
  // success to the program's caller, 0 where the usage or version was asked
  // for and shown.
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
  int m_failedStartStatus = 1;  // ExitInstance's result when InitInstance returned FALSE
};
