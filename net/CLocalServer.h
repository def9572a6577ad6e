// The server settings every connection reads: document root, host name and
// port for the URLs the server builds, and the listening sockets. The
// application object creates it once and deletes it at exit; connections keep
// a pointer to it but do not own it.
#pragma once

#include "platform/CString.h"

class CListenSocket;

class CLocalServer {
 public:
  // Fills the fields and starts listening; a listening failure is reported
  // here (message 137) and never towards the caller.
  CLocalServer();
  ~CLocalServer();
  CLocalServer(const CLocalServer&) = delete;
  CLocalServer& operator=(const CLocalServer&) = delete;

  void StartListening();
  // The current time as the text of an HTTP date, formatted once a second:
  // every response carries it.
  const CString& CurrentHttpDate();

  // The executable's folder, without a trailing separator.
  CString m_root;
  CString m_host;
  // The listening port in host order; 0 without a listener.
  UINT m_port = 0;
  CListenSocket* m_listener = nullptr;

 private:
  enum class Ipv6Listening { kListening, kNoIpv6, kPortTaken };
  // Opens m_ipv6Listener on [::1] at the port of m_listener.
  Ipv6Listening ListenOnIpv6(UINT port);
  void CloseListeners();

  // Beside m_listener, on its port, where the platform asks for it and the
  // system has IPv6; null otherwise.
  CListenSocket* m_ipv6Listener = nullptr;
  SYSTEMTIME m_dateFields = {};
  CString m_dateText;
};
