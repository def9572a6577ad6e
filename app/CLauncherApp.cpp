#include "app/CLauncherApp.h"

#include "net/CLocalServer.h"
#include "net/SiteSettings.h"
#include "platform/BrowserProcess.h"
#include "platform/PrivateFiles.h"
#include "platform/WinApi.h"
#include "platform/Winsock.h"
#include "resource.h"
#include "response/ArchiveTarget.h"
#include "response/TargetResolution.h"

namespace {
constexpr LPCWSTR kWindowClass = TEXT("Velmar");
// In front of other windows: the launcher has none of its own, and a box
// opened from a process started in the background can otherwise open behind
// the window the user works in ("MessageBox function", MB_SETFOREGROUND,
// Microsoft Learn).
constexpr UINT kWarning = MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND;
constexpr UINT kInformation = MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND;

enum class Request { kSite, kUsage, kVersion };

// Only these exact words ask about the program; any other text, these with
// anything beside them too, is the start page as ever.
Request RequestOf(const CString& commandLine) {
  if (commandLine == TEXT("--help") || commandLine == TEXT("-h")) return Request::kUsage;
  if (commandLine == TEXT("--version")) return Request::kVersion;
  return Request::kSite;
}

// The default documents' names as a sentence lists them: "a, b, c or d".
CString DocumentList() {
  CString list;
  list.LoadString(IDS_DEFAULT_DOCUMENTS);
  const int last = list.ReverseFind(TEXT('\n'));
  CString text;
  for (int k = 0; k < list.GetLength(); ++k) {
    if (list[k] != TEXT('\n'))
      text += list[k];
    else
      text += k == last ? TEXT(" or ") : TEXT(", ");
  }
  return text;
}

// Said at start, when no start page was given, of a folder (or a bundle's
// content, archive) whose root would show only the browser's bare 403 page;
// the browser still opens, since the site may have pages below it. site
// names the folder or the bundle.
void NoteMissingDefaultDocument(const CString& site, const CContentArchive* archive) {
  CString document;
  if (archive != nullptr ? FindDefaultEntry(archive->Index(), std::string()) != nullptr
                         : FindDefaultDocument(IDS_DEFAULT_DOCUMENTS, site, document))
    return;
  CString format, note;
  format.LoadString(IDS_NO_DEFAULT_DOCUMENT);
  note.Format(format, static_cast<LPCWSTR>(site), static_cast<LPCWSTR>(DocumentList()));
  WriteNote(CString(TEXT("velmar: ")) + note);
}
}  // namespace

CLauncherApp::CLauncherApp() : CWinApp(nullptr) {}

CLauncherApp::~CLauncherApp() { delete m_server; }

BOOL CLauncherApp::InitInstance() {
  CWinApp::InitInstance();
  m_startPage.Empty();
  m_failedStartStatus = 1;

  const Request request = RequestOf(m_lpCmdLine != nullptr ? CString(m_lpCmdLine) : CString());
  if (request != Request::kSite) {
    CString text;
    if (request == Request::kVersion) {
      text.LoadString(IDS_SERVER_NAME);
    } else {
      CString format;
      format.LoadString(IDS_USAGE);
      text.Format(format, static_cast<LPCWSTR>(SitesFolder()));
    }
    AfxMessageBox(text, kInformation, IDS_USAGE);
    // What was asked for was done: a success, with no server and no browser.
    m_failedStartStatus = 0;
    return FALSE;
  }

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
  if (m_server->Port() == 0) return FALSE;
  m_browser.RememberPort(m_server->Port());
  m_browser.AskForWindow(ReadWindowRequest(m_server->Site().root, archive));
  if (m_startPage.IsEmpty()) NoteMissingDefaultDocument(archive != nullptr ? program : m_server->Site().root, archive);

  // The port, the start page and the window handle are all written above and
  // never change, so the worker reads them without a lock; the server's
  // activity it reads is made of atomics.
  AfxBeginThread(BrowserThreadProc, this, THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
  return TRUE;
}

int CLauncherApp::ExitInstance() {
  m_browser.End();
  CWinApp::ExitInstance();
  return m_failedStartStatus;
}

UINT CLauncherApp::BrowserThreadProc(LPVOID param) {
  auto* app = static_cast<CLauncherApp*>(param);

  const BrowserEnd end = app->m_browser.Run(app->m_server->Port(), app->m_startPage, app->m_server->Activity());
  switch (end.outcome) {
    case BrowserOutcome::kNotFound: {
      const CString text = NoBrowserText();
      if (text.IsEmpty())
        AfxMessageBox(IDS_NO_BROWSER, kWarning);
      else
        AfxMessageBox(text, kWarning, IDS_NO_BROWSER);
      break;
    }
    case BrowserOutcome::kNotStarted:
      AfxMessageBox(IDS_BROWSER_FAILED, kWarning);
      break;
    case BrowserOutcome::kFailedAtOnce: {
      // The browser's own words, and where the rest of them are.
      CString why;
      if (!end.logFile.IsEmpty()) {
        if (!end.reason.IsEmpty()) why = CString(TEXT(": ")) + end.reason;
        why += CString(TEXT("; see ")) + end.logFile;
      }
      CString format, text;
      format.LoadString(IDS_BROWSER_ENDED_AT_ONCE);
      text.Format(format, static_cast<LPCWSTR>(end.name), static_cast<UINT>(end.exitCode),
                  static_cast<LPCWSTR>(why));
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
