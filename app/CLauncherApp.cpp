#include "app/CLauncherApp.h"

#include "net/CLocalServer.h"
#include "net/SiteSettings.h"
#include "platform/PrivateFiles.h"
#include "platform/WinApi.h"
#include "platform/Winsock.h"
#include "resource.h"

namespace {
constexpr LPCWSTR kWindowClass = TEXT("Velmar");
// In front of other windows: the launcher has none of its own, and a box
// opened from a process started in the background can otherwise open behind
// the window the user works in ("MessageBox function", MB_SETFOREGROUND,
// Microsoft Learn).
constexpr UINT kWarning = MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND;
}  // namespace

CLauncherApp::CLauncherApp() : CWinApp(nullptr) {}

CLauncherApp::~CLauncherApp() { delete m_server; }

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

  // Before the server, whose timers it carries.
  if (!m_hiddenWnd.CreateEx(0, kWindowClass, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr)) {
    AfxMessageBox(IDS_NO_WINDOW, kWarning);
    return FALSE;
  }
  m_pMainWnd = &m_hiddenWnd;

  // A bundle's content is checked whole before anything is served or
  // started: a damaged one is refused in one line.
  const CString program = CLocalServer::ProgramPath();
  ArchiveFault fault;
  const ArchiveFound found = m_archive.Open(program, fault);
  if (found == ArchiveFound::kDamaged) {
    WriteNote(CString(TEXT("velmar: ")) + CContentArchive::FaultText(program, fault));
    return FALSE;
  }
  const CContentArchive* archive = found == ArchiveFound::kRead ? &m_archive : nullptr;

  // The site's state comes first: it names the port of the last start. A
  // bundle's is the executable's own, so that a new version of it at the
  // same path keeps the saved data.
  m_browser.OpenSite(archive != nullptr ? program : CLocalServer::ProgramFolder());
  m_server = new CLocalServer(m_browser.PreferredPort(), m_hiddenWnd.GetSafeHwnd(), archive);
  // Without a listener (box 137 has said so) a browser would open at port 0,
  // where nothing can load.
  if (m_server->m_port == 0) return FALSE;
  m_browser.RememberPort(m_server->m_port);
  m_browser.AskForWindow(ReadWindowRequest(m_server->m_root, archive));

  // The port, the start page and the window handle are all written above and
  // never change, so the worker reads them without a lock; the server's
  // activity it reads is made of atomics.
  AfxBeginThread(BrowserThreadProc, this, THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
  return TRUE;
}

int CLauncherApp::ExitInstance() {
  m_browser.End();
  CWinApp::ExitInstance();
  return 1;
}

UINT CLauncherApp::BrowserThreadProc(LPVOID param) {
  auto* app = static_cast<CLauncherApp*>(param);

  const BrowserEnd end = app->m_browser.Run(app->m_server->m_port, app->m_startPage, app->m_server->Activity());
  switch (end.outcome) {
    case BrowserOutcome::kNotFound:
      AfxMessageBox(IDS_NO_BROWSER, kWarning);
      break;
    case BrowserOutcome::kNotStarted:
      AfxMessageBox(IDS_BROWSER_FAILED, kWarning);
      break;
    case BrowserOutcome::kFailedAtOnce: {
      CString format, text;
      format.LoadString(IDS_BROWSER_ENDED_AT_ONCE);
      text.Format(format, static_cast<LPCWSTR>(end.name), static_cast<UINT>(end.exitCode));
      AfxMessageBox(text, kWarning, IDS_BROWSER_ENDED_AT_ONCE);
      break;
    }
    case BrowserOutcome::kEnded:
      break;
  }

  // The quit code becomes the program's exit status: a browser that could not
  // be had or failed at once is not a success to the program's caller.
  const WPARAM exitStatus = end.outcome == BrowserOutcome::kEnded ? 0 : 1;
  PostMessageW(app->m_hiddenWnd.GetSafeHwnd(), WM_QUIT, exitStatus, 0);
  return 0;
}
