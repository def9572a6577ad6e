#include "net/CLocalServer.h"

#include "net/CListenSocket.h"
#include "platform/CWinApp.h"
#include "platform/WinApi.h"
#include "request/HttpDate.h"
#include "platform/Winsock.h"
#include "resource.h"

#include <initializer_list>
#include <vector>

namespace {
// How many ports the system may pick before listening gives up.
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

CLocalServer::CLocalServer() {
  m_host = TEXT("localhost");
  m_port = 0;
  CString path = ModulePath();
  m_root = path.Left(path.ReverseFind(kPathSeparator));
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
  m_port = 0;
}

void CLocalServer::StartListening() {
  CloseListeners();
  // A port whose [::1] side another program holds would hand that program
  // every browser that tries ::1 first: such a port is given back and
  // another one taken, a few times at most.
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    m_listener = new CListenSocket(this);
    if (!m_listener->Create(0, SOCK_STREAM, FD_ACCEPT, TEXT("127.0.0.1")) || listen(m_listener->m_hSocket, 5) != 0)
      break;
    CString address;
    UINT port = 0;
    if (m_listener->GetSockName(address, port)) m_port = port;
    if (!kListenOnIpv6Loopback || m_port == 0 || ListenOnIpv6(m_port) != Ipv6Listening::kPortTaken) return;
    CloseListeners();
  }
  AfxMessageBox(IDS_NO_SOCKET, MB_OK | MB_ICONEXCLAMATION);
  CloseListeners();
}

CLocalServer::Ipv6Listening CLocalServer::ListenOnIpv6(UINT port) {
  m_ipv6Listener = new CListenSocket(this);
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

const CString& CLocalServer::CurrentHttpDate() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  if (now.wSecond != m_dateFields.wSecond || now.wMinute != m_dateFields.wMinute ||
      now.wHour != m_dateFields.wHour || now.wDay != m_dateFields.wDay || now.wMonth != m_dateFields.wMonth ||
      now.wYear != m_dateFields.wYear || m_dateText.IsEmpty()) {
    m_dateFields = now;
    m_dateText = FormatHttpDate(now);
  }
  return m_dateText;
}
