// What the server's connections share and each takes its turn with: the
// files kept open between requests, the media types looked up, the Date
// clock, the output storage the last ended connection left, the list of
// connections still waiting for their request, the rule for where
// descriptors run out, and the archive served in place of the folder. The
// server (net/CLocalServer) owns it and outlives its connections; each
// connection and its response reach it through the narrow interfaces it
// implements (CConnectionHost, CAnswerSources), and the listener calls
// FreeDescriptor. Used on the server's thread alone.
#pragma once

#include "conn/ClosingConnections.h"
#include "conn/ConnectionHost.h"
#include "conn/WaitingConnections.h"
#include "platform/CByteArray.h"
#include "request/HttpDateClock.h"
#include "response/CContentTypes.h"
#include "response/CKeptFiles.h"

class CServerShared final : public CConnectionHost {
 public:
  // timerWindow (not owned, may be null) carries the timers that close the
  // kept files at rest and the connections whose client does not close,
  // and must outlive the object; so must archive (not owned), a bundle's
  // content, null for the folder.
  explicit CServerShared(HWND timerWindow = nullptr, const CContentArchive* archive = nullptr)
      : m_keptFiles(timerWindow), m_closing(timerWindow), m_archive(archive) {}
  CServerShared(const CServerShared&) = delete;
  CServerShared& operator=(const CServerShared&) = delete;

  HANDLE TakeKeptFile(const CString& path) override { return m_keptFiles.Take(path); }
  // Out of descriptors, the kept files and then the longest-waiting
  // connection give theirs up (FreeDescriptor), each followed by a new
  // try: the request came whole and is to be answered.
  HANDLE OpenFile(const CString& path) override;
  const CString& DateNow() override { return m_dateClock.Now(); }
  const CString& DateOf(const FILETIME& time) override { return m_dateClock.Of(time); }
  BOOL FindContentType(const CString& path, const StoredCoding& stored, CString::View& type) override {
    return m_contentTypes.Find(path, stored, type);
  }
  const CContentArchive* Archive() const override { return m_archive; }
  void RequestComplete(CByteArray& output) override;
  // Keeps output's storage when it is at most one of the connection's
  // pieces, so that the server holds no more than a piece at rest.
  void ConnectionEnded(CByteArray& output) override;
  CClosingConnections& ClosingConnections() override { return m_closing; }

  // Where descriptors have run out (an accept or an open failed for want of
  // one): the kept files give theirs up first, then the connection that has
  // waited longest for its client's close (its response is out), else the
  // connection that has waited longest for its request ends (a browser's spare, or a client that
  // never sends, would otherwise keep every new request out). FALSE when
  // neither had one to give.
  BOOL FreeDescriptor();

  // The accepted connections still waiting for their request, oldest first.
  CWaitingConnections& WaitingConnections() { return m_waiting; }
  const CKeptFiles& KeptFiles() const { return m_keptFiles; }
  // The storage kept for the next connection to send from.
  const CByteArray& SpareOutput() const { return m_spareOutput; }

 protected:
  void KeepFile(CString&& path, HANDLE file) override { m_keptFiles.Give(std::move(path), file); }

 private:
  CHttpDateClock m_dateClock;
  CWaitingConnections m_waiting;
  CKeptFiles m_keptFiles;
  CClosingConnections m_closing;
  CContentTypes m_contentTypes;
  CByteArray m_spareOutput;
  const CContentArchive* m_archive;
};
