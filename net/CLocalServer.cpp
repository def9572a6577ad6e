#include "net/CLocalServer.h"

#include "net/CListenSocket.h"
#include "net/SiteSettings.h"
#include "platform/CWinApp.h"
#include "platform/WinApi.h"
#include "platform/Winsock.h"
#include "resource.h"

#include <initializer_list>
#include <vector>

namespace {
// How many ports the system may pick before listening gives up: more than
// one only for ports whose [::1] side is another program's.
constexpr int kPortAttempts = 8;

// The executable's full path. A path longer than the usual 1000 characters is
// read again with room enough, rather than cut: a cut path would name a
// folder above the program's own.
CString ModulePath() {
  std::vector<WCHAR> buffer(1000);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n < buffer.size() || buffer.size() >= 32768) return CString(buffer.data(), static_cast<int>(n));
    buffer.resize(buffer.size() * 4);
  }
}
}  // namespace

CString CLocalServer::ProgramFolder() {
  const CString path = ModulePath();
  return path.Left(path.ReverseFind(kPathSeparator));
}

CString CLocalServer::ProgramPath() { return ModulePath(); }

CLocalServer::CLocalServer(UINT preferredPort, HWND timerWindow, const CContentArchive* archive)
    : m_shared(timerWindow, archive), m_preferredPort(preferredPort) {
  m_site.root = ProgramFolder();
  m_site.headers = ReadSiteHeaders(m_site.root, archive);
  StartListening();
}

CLocalServer::~CLocalServer() { CloseListeners(); }

void CLocalServer::CloseListeners() {
  for (CListenSocket** listener : {&m_listener, &m_ipv6Listener}) {
    if (*listener == nullptr) continue;
    (*listener)->Close();
    delete *listener;
    *listener = nullptr;
  }
  m_site.port = 0;
}

void CLocalServer::StartListening() {
  CloseListeners();
  // The port of the last start keeps the page's origin, and with it what the
  // page saved; when another program holds it, any port will do.
  if (m_preferredPort != 0 && Listen(m_preferredPort)) return;
  for (int attempt = 0; attempt < kPortAttempts; ++attempt)
    if (Listen(0)) return;
  AfxMessageBox(IDS_NO_SOCKET, MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
}

BOOL CLocalServer::Listen(UINT port) {
  m_listener = new CListenSocket(*this);
  if (m_listener->Create(port, SOCK_STREAM, FD_ACCEPT, TEXT("127.0.0.1")) && listen(m_listener->m_hSocket, 5) == 0) {
    CString address;
    UINT bound = 0;
    if (m_listener->GetSockName(address, bound)) m_site.port = bound;
    // Browsers resolve "localhost" to ::1 first (Chromium on Linux, and
    // every browser on Windows, where a connect refused there also costs
    // about 2 s of SYN retries before 127.0.0.1 is tried). A port whose [::1]
    // side another program, or another user, holds would hand that program
    // the site's window and its saved data: such a port is given back.
    if (m_site.port == 0 || ListenOnIpv6(m_site.port) != Ipv6Listening::kPortTaken) return TRUE;
  }
  CloseListeners();
  return FALSE;
}

CLocalServer::Ipv6Listening CLocalServer::ListenOnIpv6(UINT port) {
  m_ipv6Listener = new CListenSocket(*this);
  if (m_ipv6Listener->Create(port, SOCK_STREAM, FD_ACCEPT, TEXT("::1")) && listen(m_ipv6Listener->m_hSocket, 5) == 0)
    return Ipv6Listening::kListening;
  const int error = WSAGetLastError();
  m_ipv6Listener->Close();
  delete m_ipv6Listener;
  m_ipv6Listener = nullptr;
  // Refused for want of the address or the family (no IPv6, or no ::1):
  // 127.0.0.1 alone then, as before IPv6.
  return error == WSAEADDRINUSE || error == WSAEACCES ? Ipv6Listening::kPortTaken : Ipv6Listening::kNoIpv6;
}
