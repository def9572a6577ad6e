// What a response reads of its server: the document root, the host name and
// port for the URLs it builds, the clock of its Date header, the headers the
// site adds to its files' answers, the files it keeps open between requests,
// the media types it has looked up and a way to free a descriptor; and, for
// its connection, which bodies go from the file system and the output
// storage an ended connection left. The server
// (net/CLocalServer) implements it and outlives its connections; a
// connection and its response keep a reference to it and own nothing of it.
#pragma once

#include "platform/CByteArray.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"
#include "response/CContentTypes.h"

#include <cstdint>
#include <vector>

class CContentArchive;
class CHttpDateClock;
class CKeptFiles;

// A response header the site's settings add, under its usual spelling.
struct SiteHeader {
  CString name;
  CString value;
};

class CServerSettings {
 public:
  // The executable's folder, without a trailing separator.
  virtual const CString& Root() const = 0;
  // The host name of the URLs the server builds.
  virtual const CString& Host() const = 0;
  // The listening port in host order; 0 without a listener.
  virtual UINT Port() const = 0;
  // The clock every response's Date header is read from.
  virtual CHttpDateClock& DateClock() = 0;
  // Where descriptors run out: ends the accepted connection that has waited
  // longest for its request, which frees its descriptor; FALSE when none waits.
  virtual BOOL EndOldestWaiting() = 0;
  // Added to every 200, 206 and 304 answer, in this order; a built-in line of
  // the same name gives way to it.
  virtual const std::vector<SiteHeader>& SiteHeaders() const = 0;
  // The files kept open between the requests for them: a response takes its
  // target's from here, and its connection gives the body's file back.
  virtual CKeptFiles& KeptFiles() = 0;
  // A body longer than this many bytes goes from the file system straight to
  // the socket where the system can (platform/FileSend.h); a shorter one is
  // read into the connection's buffer.
  virtual int64_t SendFromFileAbove() const = 0;
  // The archive the server serves in place of the root's files, or null for
  // the folder (the application object owns it, for the server's life).
  virtual const CContentArchive* Archive() const { return nullptr; }
  // The media types looked up so far: a response finds its file's here. The
  // server owns the table through this base, for as long as it lives.
  CContentTypes& ContentTypes() { return m_contentTypes; }
  // The output buffer of the connection that ended last, whose storage the
  // next connection to send takes over: a server answering one request after
  // another allocates no output. A connection swaps it with its own output
  // as it starts sending and again as it ends; the server owns what is left
  // here through this base.
  CByteArray& SpareOutput() { return m_spareOutput; }

 protected:
  CServerSettings() = default;
  // Never deleted through this interface.
  ~CServerSettings() = default;

 private:
  CContentTypes m_contentTypes;
  CByteArray m_spareOutput;
};
