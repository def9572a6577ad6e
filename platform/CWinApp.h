// The framework's application object. Exactly one exists, a global of the
// program constructed before the entry code runs; the entry code calls
// InitInstance on the main thread and, when it succeeds, Run, whose message
// loop drives every socket notification until WM_QUIT ends it.
#pragma once

#include "platform/CString.h"
#include "platform/CWinThread.h"
#include "platform/CWnd.h"

class CWinApp : public CWinThread {
 public:
  // With no name, the application is named after the executable's file name
  // without its extension.
  explicit CWinApp(LPCWSTR lpszAppName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitInstance();
  // The message loop; returns the quit message's wParam.
  virtual int Run();
  virtual int ExitInstance();

  LPCWSTR m_pszAppName = nullptr;
  HINSTANCE m_hInstance = nullptr;
  // The command-line text after the program's own name.
  LPWSTR m_lpCmdLine = nullptr;

 private:
#ifdef _WIN32
  friend int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow);
#else
  friend int AfxWinMain(int argc, char** argv);
#endif
  CString m_appName;
  CString m_commandLineText;  // what m_lpCmdLine points into
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
// Registers a window class; a class of that name already registered counts as
// success.
BOOL AfxRegisterClass(WNDCLASSW* lpWndClass);
// A warning box with the string-table text nIDPrompt; nIDHelp (the prompt's
// number when -1) is its help context. Returns the button pressed.
int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = static_cast<UINT>(-1));
// The same box with a text of the caller's, for a message that carries
// values; nIDHelp is its help context.
int AfxMessageBox(LPCWSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
#ifdef _WIN32
// The framework's entry, called by wWinMain with its arguments.
int AfxWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow);
#else
// The framework's entry, called by main with the process's arguments.
int AfxWinMain(int argc, char** argv);
#endif
