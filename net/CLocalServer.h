// The local server: the site's configuration, the state its connections
// share (CServerShared), their activity figures and the listening sockets.
// The application object creates it once and deletes it at exit; each
// connection keeps a reference to its site and shared state, owning neither.
#pragma once

#include "conn/ServerActivity.h"
#include "net/ServerShared.h"
#include "platform/CString.h"
#include "response/SiteConfig.h"

class CContentArchive;
class CListenSocket;

class CLocalServer final {
 public:
  // Fills the fields and starts listening, on preferredPort when it is not 0
  // and can be had, else on a port the system picks; a listening failure is
  // reported here (message 137) and never towards the caller. timerWindow
  // (not owned, may be null) carries the timer that closes the kept files at
  // rest, and must outlive the server. archive (not owned, may be null) is
  // served in place of the folder (CAnswerSources::Archive), its velmar.ini
  // in place of the folder's, and must outlive the server.
  explicit CLocalServer(UINT preferredPort = 0, HWND timerWindow = nullptr, const CContentArchive* archive = nullptr);
  ~CLocalServer();
  CLocalServer(const CLocalServer&) = delete;
  CLocalServer& operator=(const CLocalServer&) = delete;

  void StartListening();

  // The site as its responses read it; its port is the listener's.
  const SiteConfig& Site() const { return m_site; }
  // The listening port in host order; 0 without a listener.
  UINT Port() const { return m_site.port; }
  // What the connections share; the listener hands it to each.
  CServerShared& Shared() { return m_shared; }
  // The figures its connections count themselves in: the listener counts
  // each one in once accepted, and the browser session reads them from its
  // thread.
  CServerActivity& Activity() { return m_activity; }
  // The folder that holds the program's executable, without a trailing
  // separator: the document root.
  static CString ProgramFolder();
  // The program's executable's full path, where a bundle carries its content.
  static CString ProgramPath();

  CListenSocket* m_listener = nullptr;

 private:
  // Its headers from the root's velmar.ini, read once before listening.
  SiteConfig m_site;
  CServerShared m_shared;
  CServerActivity m_activity;
  enum class Ipv6Listening { kListening, kNoIpv6, kPortTaken };
  enum class Listening { kListening, kIpv6Taken, kFailed };
  // Binds a new listener (m_listener, with the site's port) to the port on 127.0.0.1,
  // and one on [::1] at the same port where the system has IPv6. Short of
  // kListening the caller closes what is left, or takes m_listener over to
  // keep the port from being given again (kIpv6Taken); after kFailed,
  // WSAGetLastError says why the 127.0.0.1 side failed.
  Listening Listen(UINT port);
  // Opens m_ipv6Listener on [::1] at the port of m_listener.
  Ipv6Listening ListenOnIpv6(UINT port);
  void CloseListeners();

  UINT m_preferredPort = 0;
  // Beside m_listener, on its port, where the system has IPv6; null
  // otherwise.
  CListenSocket* m_ipv6Listener = nullptr;
};
