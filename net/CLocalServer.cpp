#include "net/CLocalServer.h"

#include "net/CListenSocket.h"
#include "platform/CWinApp.h"
#include "platform/WinApi.h"
#include "platform/Winsock.h"
#include "resource.h"

#include <vector>

namespace {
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

CLocalServer::~CLocalServer() {
  if (m_listener != nullptr) {
    m_listener->Close();
    delete m_listener;
    m_listener = nullptr;
    m_port = 0;
  }
}

void CLocalServer::StartListening() {
  if (m_listener != nullptr) {
    m_listener->Close();
    delete m_listener;
    m_listener = nullptr;
    m_port = 0;
  }
  m_listener = new CListenSocket(this);
  if (m_listener->Create(0, SOCK_STREAM, FD_ACCEPT, TEXT("127.0.0.1")) && listen(m_listener->m_hSocket, 5) == 0) {
    CString address;
    UINT port = 0;
    if (m_listener->GetSockName(address, port)) m_port = port;
    return;
  }
  AfxMessageBox(IDS_NO_SOCKET, MB_OK | MB_ICONEXCLAMATION);
  m_listener->Close();
  delete m_listener;
  m_listener = nullptr;
  m_port = 0;
}
