// The server settings every connection reads: document root, host name and
// port for the URLs the server builds, and the listening socket. The
// application object creates it once and deletes it at exit; connections keep
// a pointer to it, as their CServerSettings, but do not own it.
#pragma once

#include "conn/ServerSettings.h"
#include "platform/CString.h"
#include "request/HttpDateClock.h"

class CListenSocket;

class CLocalServer final : public CServerSettings {
 public:
  // Fills the fields and starts listening; a listening failure is reported
  // here (message 137) and never towards the caller.
  CLocalServer();
  ~CLocalServer();
  CLocalServer(const CLocalServer&) = delete;
  CLocalServer& operator=(const CLocalServer&) = delete;

  void StartListening();

  const CString& Root() const override { return m_root; }
  const CString& Host() const override { return m_host; }
  UINT Port() const override { return m_port; }
  CHttpDateClock& DateClock() override { return m_dateClock; }

  // The executable's folder, without a trailing separator.
  CString m_root;
  CString m_host;
  // The listening port in host order; 0 without a listener.
  UINT m_port = 0;
  CListenSocket* m_listener = nullptr;

 private:
  CHttpDateClock m_dateClock;
};
