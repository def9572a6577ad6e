#include "platform/CWinApp.h"

#include "platform/MessageLoop.h"
#include "platform/WinApi.h"

namespace {
// The one application object: there is exactly one per process.
CWinApp*& TheApp() {
  static CWinApp* app = nullptr;
  return app;
}
}  // namespace

CString AfxModuleAppName() {
  WCHAR path[1000];
  DWORD n = GetModuleFileNameW(nullptr, path, 1000);
  CString name(path, static_cast<int>(n < 1000 ? n : 999));
  name = name.Mid(name.ReverseFind(kPathSeparator) + 1);
  int dot = name.ReverseFind(u'.');
  return dot > 0 ? name.Left(dot) : name;
}

CWinApp::CWinApp(LPCWSTR lpszAppName) {
  TheApp() = this;
  if (lpszAppName != nullptr) {
    m_appName = lpszAppName;
    m_pszAppName = m_appName;
  }
}

CWinApp::~CWinApp() {
  if (TheApp() == this) TheApp() = nullptr;
}

BOOL CWinApp::InitInstance() {
  if (m_pszAppName == nullptr) {
    m_appName = AfxModuleAppName();
    m_pszAppName = m_appName;
  }
  return TRUE;
}

int CWinApp::Run() {
  int code = RunMessageLoop();
  ExitInstance();
  return code;
}

int CWinApp::ExitInstance() { return 0; }

CWinApp* AfxGetApp() { return TheApp(); }

HINSTANCE AfxGetInstanceHandle() {
  CWinApp* app = AfxGetApp();
  return app != nullptr ? app->m_hInstance : nullptr;
}

BOOL AfxRegisterClass(WNDCLASSW* lpWndClass) {
  WNDCLASSW existing;
  if (GetClassInfoW(lpWndClass->hInstance, lpWndClass->lpszClassName, &existing)) return TRUE;
  return RegisterClassW(lpWndClass) != 0 ? TRUE : FALSE;
}
