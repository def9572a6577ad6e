// The server settings every connection reads: document root, host name and
// port for the URLs the server builds, and the listening socket. The
// application object creates it once and deletes it at exit; connections keep
// a pointer to it but do not own it.
#pragma once

#include "platform/CString.h"

class CListenSocket;

class CLocalServer {
 public:
  // Fills the fields and starts listening, on preferredPort when it is not 0
  // and can be had, else on a port the system picks; a listening failure is
  // reported here (message 137) and never towards the caller.
  explicit CLocalServer(UINT preferredPort = 0);
  ~CLocalServer();
  CLocalServer(const CLocalServer&) = delete;
  CLocalServer& operator=(const CLocalServer&) = delete;

  void StartListening();
  // The folder that holds the program's executable, without a trailing
  // separator: the document root.
  static CString ProgramFolder();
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
  // Binds a new listener to the port; FALSE (and no listener) on failure.
  BOOL Listen(UINT port);

  UINT m_preferredPort = 0;
  SYSTEMTIME m_dateFields = {};
  CString m_dateText;
};
