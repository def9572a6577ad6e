#include "net/CLocalServer.h"

#include "net/CListenSocket.h"
#include "net/SiteSettings.h"
#include "platform/CWinApp.h"
#include "platform/WinApi.h"
#include "platform/Winsock.h"
#include "response/HeaderSection.h"
#include "resource.h"

#include <initializer_list>
#include <memory>
#include <vector>

namespace {
// No more ports than these exist: the search ends even where the system
// offers ports it offered before.
constexpr int kMostPortAttempts = 65536;
// How many of the ports found taken the message names.
constexpr size_t kPortsNamed = 5;

// "P1, P2, ..." for the ports another program holds on [::1].
CString PortList(const std::vector<UINT>& ports) {
  CString list;
  for (size_t i = 0; i < ports.size() && i < kPortsNamed; ++i) {
    if (i > 0) list += TEXT(", ");
    list += DecimalText(ports[i]);
  }
  if (ports.size() > kPortsNamed) list += TEXT(", ...");
  return list;
}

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
  // The ports whose [::1] side another program holds, as found.
  std::vector<UINT> taken;
  // The port of the last start keeps the page's origin, and with it what the
  // page saved; when another program holds it, any port will do.
  if (m_preferredPort != 0) {
    const Listening preferred = Listen(m_preferredPort);
    if (preferred == Listening::kListening) return;
    CloseListeners();
    if (preferred == Listening::kIpv6Taken) taken.push_back(m_preferredPort);
  }
  // Each port the system gives whose [::1] side is taken stays held on
  // 127.0.0.1 until the search ends, so that the system gives another one at
  // each try, and the search ends once it has none left. Out of descriptors,
  // the held ones are let go and the search goes on.
  std::vector<std::unique_ptr<CListenSocket>> held;
  for (int attempt = 0; attempt < kMostPortAttempts; ++attempt) {
    const Listening result = Listen(0);
    if (result == Listening::kListening) break;
    if (result == Listening::kIpv6Taken) {
      taken.push_back(m_site.port);
      held.emplace_back(m_listener);
      m_listener = nullptr;
      CloseListeners();
      continue;
    }
    const int error = WSAGetLastError();
    CloseListeners();
    if ((error == WSAEMFILE || error == WSAENOBUFS) && !held.empty()) {
      for (const auto& listener : held) listener->Close();
      held.clear();
      continue;
    }
    break;
  }
  for (const auto& listener : held) listener->Close();
  if (m_site.port != 0) return;
  if (taken.empty()) {
    AfxMessageBox(IDS_NO_SOCKET, MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
    return;
  }
  CString format, text;
  format.LoadString(IDS_NO_FREE_PORT);
  text.Format(format, static_cast<LPCWSTR>(PortList(taken)));
  AfxMessageBox(text, MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND, IDS_NO_FREE_PORT);
}

CLocalServer::Listening CLocalServer::Listen(UINT port) {
  m_listener = new CListenSocket(*this);
  if (!m_listener->Create(port, SOCK_STREAM, FD_ACCEPT, TEXT("127.0.0.1")) || listen(m_listener->m_hSocket, 5) != 0)
    return Listening::kFailed;
  CString address;
  UINT bound = 0;
  if (m_listener->GetSockName(address, bound)) m_site.port = bound;
  // Browsers resolve "localhost" to ::1 first (Chromium on Linux, and
  // every browser on Windows, where a connect refused there also costs
  // about 2 s of SYN retries before 127.0.0.1 is tried). A port whose [::1]
  // side another program, or another user, holds would hand that program
  // the site's window and its saved data: such a port is given up.
  if (m_site.port == 0) return Listening::kFailed;
  return ListenOnIpv6(m_site.port) == Ipv6Listening::kPortTaken ? Listening::kIpv6Taken : Listening::kListening;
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
