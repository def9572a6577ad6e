#include "app/CLauncherApp.h"

#include "net/CLocalServer.h"
#include "platform/WinApi.h"
#include "platform/Winsock.h"
#include "resource.h"

namespace {
constexpr LPCWSTR kWindowClass = TEXT("Velmar");
constexpr LPCWSTR kBrowserKey = TEXT("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE");
constexpr UINT kWarning = MB_OK | MB_ICONEXCLAMATION;
}  // namespace

CLauncherApp::CLauncherApp() : CWinApp(nullptr) {}

CLauncherApp::~CLauncherApp() { delete m_server; }

void CLauncherApp::OnCommand(UINT id) {
  if (id == ID_HELP) CWinApp::OnHelp();
}

BOOL CLauncherApp::InitInstance() {
  CWinApp::InitInstance();
  m_startPage.Empty();

  WSADATA wsaData;
  if (WSAStartup(MAKEWORD(1, 1), &wsaData) != 0 || wsaData.wVersion != MAKEWORD(1, 1)) {
    AfxMessageBox(IDS_NO_WINSOCK, kWarning);
    return FALSE;
  }

  if (m_lpCmdLine != nullptr && m_lpCmdLine[0] != 0) m_startPage = m_lpCmdLine;

  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = AfxGetInstanceHandle();
  windowClass.lpszClassName = kWindowClass;
  if (!AfxRegisterClass(&windowClass)) {
    AfxMessageBox(IDS_NO_WINDOW_CLASS, kWarning);
    return FALSE;
  }

  m_server = new CLocalServer();

  if (!m_hiddenWnd.CreateEx(0, kWindowClass, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr)) {
    AfxMessageBox(IDS_NO_WINDOW, kWarning);
    return FALSE;
  }
  m_pMainWnd = &m_hiddenWnd;

  // The port, the start page and the window handle are all written above and
  // never change, so the worker reads them without a lock.
  AfxBeginThread(BrowserThreadProc, this, THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
  return TRUE;
}

UINT CLauncherApp::BrowserThreadProc(LPVOID param) {
  auto* app = static_cast<CLauncherApp*>(param);

  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kBrowserKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    AfxMessageBox(IDS_NO_BROWSER, kWarning);
  } else {
    WCHAR value[500];
    DWORD size = sizeof value;
    LONG result = RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
      AfxMessageBox(IDS_NO_BROWSER, kWarning);
    } else {
      // The value's text runs to its first zero character or the end of its data.
      CString browser(value, static_cast<int>(size / sizeof(WCHAR)));
      browser.ReleaseBuffer();
      CString commandLine;
      commandLine.Format(TEXT("%s http://localhost:%d/"), static_cast<LPCWSTR>(browser), app->m_server->m_port);
      if (!app->m_startPage.IsEmpty()) commandLine += app->m_startPage;

      STARTUPINFOW startup = {};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION process = {};
      if (!CreateProcessW(nullptr, commandLine.GetBuffer(commandLine.GetLength()), nullptr, nullptr, FALSE, 0,
                          nullptr, nullptr, &startup, &process)) {
        AfxMessageBox(IDS_BROWSER_FAILED, kWarning);
      } else {
        CloseHandle(process.hThread);
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
      }
    }
  }

  PostMessageW(app->m_hiddenWnd.GetSafeHwnd(), WM_QUIT, 0, 0);
  return 0;
}
