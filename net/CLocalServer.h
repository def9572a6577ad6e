// The server settings every connection reads: document root, host name and
// port for the URLs the server builds, the site's headers, and the listening
// sockets. The
// application object creates it once and deletes it at exit; connections keep
// a pointer to it, as their CServerSettings, but do not own it.
#pragma once

#include "conn/CRequestSocket.h"
#include "conn/ServerActivity.h"
#include "conn/WaitingConnections.h"
#include "platform/CString.h"
#include "request/HttpDateClock.h"
#include "response/CKeptFiles.h"
#include "response/ServerSettings.h"

class CListenSocket;

class CLocalServer final : public CServerSettings {
 public:
  // Fills the fields and starts listening, on preferredPort when it is not 0
  // and can be had, else on a port the system picks; a listening failure is
  // reported here (message 137) and never towards the caller. timerWindow
  // (not owned, may be null) carries the timer that closes the kept files at
  // rest, and must outlive the server.
  // archive (not owned, may be null; CServerSettings::Archive) is served
  // in place of the folder and must outlive the server.
  explicit CLocalServer(UINT preferredPort = 0, HWND timerWindow = nullptr, const CContentArchive* archive = nullptr);
  ~CLocalServer();
  CLocalServer(const CLocalServer&) = delete;
  CLocalServer& operator=(const CLocalServer&) = delete;

  void StartListening();

  const CString& Root() const override { return m_root; }
  const CString& Host() const override { return m_host; }
  UINT Port() const override { return m_port; }
  CHttpDateClock& DateClock() override { return m_dateClock; }
  BOOL EndOldestWaiting() override { return m_waiting.EndOldest(); }
  const std::vector<SiteHeader>& SiteHeaders() const override { return m_siteHeaders; }
  CKeptFiles& KeptFiles() override { return m_keptFiles; }
  int64_t SendFromFileAbove() const override { return m_sendFromFileAbove; }
  const CContentArchive* Archive() const override { return m_archive; }
  // The accepted connections still waiting for their request, oldest first.
  CWaitingConnections& WaitingConnections() { return m_waiting; }
  // The figures its connections count themselves in: the listener counts
  // each one in once accepted, and the browser session reads them from its
  // thread.
  CServerActivity& Activity() { return m_activity; }
  // The folder that holds the program's executable, without a trailing
  // separator: the document root.
  static CString ProgramFolder();
  // The program's executable's full path, where a bundle carries its content.
  static CString ProgramPath();

  // The executable's folder, without a trailing separator.
  CString m_root;
  CString m_host;
  // The listening port in host order; 0 without a listener.
  UINT m_port = 0;
  CListenSocket* m_listener = nullptr;
  // Bodies longer than this go from the file system (SendFromFileAbove).
  int64_t m_sendFromFileAbove = CRequestSocket::kSendFromFileAbove;

 private:
  CHttpDateClock m_dateClock;
  CServerActivity m_activity;
  CWaitingConnections m_waiting;
  CKeptFiles m_keptFiles;
  // From the root's velmar.ini, read once before listening.
  std::vector<SiteHeader> m_siteHeaders;
  enum class Ipv6Listening { kListening, kNoIpv6, kPortTaken };
  // Binds a new listener to the port on 127.0.0.1, and one on [::1] at the
  // same port where the system has IPv6; FALSE, with neither, on failure.
  BOOL Listen(UINT port);
  // Opens m_ipv6Listener on [::1] at the port of m_listener.
  Ipv6Listening ListenOnIpv6(UINT port);
  void CloseListeners();

  UINT m_preferredPort = 0;
  const CContentArchive* m_archive = nullptr;
  // Beside m_listener, on its port, where the system has IPv6; null
  // otherwise.
  CListenSocket* m_ipv6Listener = nullptr;
};
