// One accepted connection carrying exactly one request. The listener creates
// it with one reference, its own, accepts into it and selects read and close
// notifications; from then on nothing else holds it. It ends itself (Release,
// which deletes it) when its response is out, when sending fails, or when
// the client closes; the loop never touches it after that. Where the
// server's side must not be the one to close first (kOwnTimeWaitBlocksRebind),
// a response that went out whole is followed by a wait for the client's
// close instead, in the host's list of closing connections, which closes it
// after a bound.
//
// It owns the socket, the output buffer and the body's file while it sends;
// each receive goes through a buffer of the call's own. The request is read
// by its CRequestParser (request/), the answer decided by a CResponse
// (response/), and what connections share is its CConnectionHost's, which it
// calls as its request completes, as the body is done and as it ends.
#pragma once

#include "platform/CAsyncSocket.h"
#include "platform/CByteArray.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"
#include "request/CRequestParser.h"
#include "response/CResponse.h"

#include <cstdint>
#include <memory>
#include <string>

class CConnectionHost;
class CServerActivity;
class CWaitingConnections;
struct SiteConfig;

class CRequestSocket : public CAsyncSocket {
 public:
  static const CRuntimeClass classCRequestSocket;
  const CRuntimeClass* GetRuntimeClass() const override;

  // Each read of the request takes up to this much: as much as the loop
  // may have read ahead (kReadAheadBytes), so that one Receive takes it all.
  static constexpr int kBufferSize = kReadAheadBytes;
  // The output buffer is sized in whole pieces of this size, so the first
  // holds the header section and the file's start, and each later one is up
  // to this much of the file: one send per write notification, few loop
  // rounds.
  static constexpr int kPieceSize = 64 * 1024;

  // A connection of the given site and host (neither owned; both outlive
  // it), with no socket yet and one reference, its own.
  CRequestSocket(const SiteConfig& site, CConnectionHost& host);
  // Leaves the waiting list, hands its output to the host
  // (ConnectionEnded), gives the body's file back, closes the socket and
  // counts itself ended in the server's activity; the parser lets the
  // request record go.
  ~CRequestSocket() override;

  // Receives up to one buffer and feeds it to the parser; once the request is
  // complete or refused, has it answered and switches to sending.
  void OnReceive(int nErrorCode) override;
  // Sends the pending output, then the body: refilling the output from the
  // file, or from the file system straight; ends the connection when both
  // are done or a send fails.
  void OnSend(int nErrorCode) override;
  // The client closed: the connection ends itself.
  void OnClose(int nErrorCode) override;
  // For the list of closing connections: the client has not closed in time,
  // or a descriptor is wanted; the server closes as where it does not wait.
  void CloseWithoutClient() { EndConnection(); }

  // Joins the server's list of connections waiting for their request, which
  // it leaves once the request is complete or the connection ends.
  void WaitForRequest(CWaitingConnections& list);
  // Once accepted: counts the connection open in the server's activity (not
  // owned) until it ends, and answered from its first send that takes data.
  void CountIn(CServerActivity& activity);

  // Lets go of the connection's one reference, its own: deletes it.
  void Release();

  // Takes the response's header section and body as the output, in the
  // storage the host lends (RequestComplete), and selects write
  // notifications: from here on the pump sends. A body longer than the
  // site's sendFromFileAbove goes from the file system where the system
  // can; any other fills what room the output has left.
  void StartSending(const CHeaderSection& head, ResponseBody body);

  // The request as read so far.
  const CRequestParser& Parser() const { return m_parser; }
  // The output buffer, empty until StartSending, and how much of it is pending.
  const CByteArray& Buffer() const { return m_buffer; }
  LONG BufferUsed() const { return m_bufferUsed; }

 private:
  friend class CWaitingConnections;

  // Where the connection stands; OnSend switches on it.
  enum class State : uint8_t {
    // The request has not come whole: receives feed the parser.
    kWaitingForRequest,
    // The output is pending; a body file, if any, refills the buffer once it
    // is out, until the file is done.
    kSendingBuffer,
    // The header section (and nothing of the body) is pending; the body then
    // goes from the file system.
    kSendingHeadBeforeFile,
    // The body goes from the file system.
    kSendingFromFile,
    // The output is pending; an archive entry's inflater refills the buffer
    // from m_file once it is out, until the entry is done.
    kSendingInflated,
    // The response is out whole; the connection waits, in the host's list of
    // closing connections, for the client to close first.
    kWaitingForClientClose,
  };
  // What one send of the pending output came to.
  enum class Sent : uint8_t { kAll, kWait, kFailed };

  // Fills the emptied output with the header section in the thread's code
  // page (UTF-8 on POSIX), sized to whole pieces: at least one, and as many
  // as its bytes take.
  void WriteHead(CString::View text);
  // Reads the next piece of m_file into the buffer from offset at up to the
  // buffer's end, no more than m_fileLeft; the pending bytes then end behind
  // it. Gives the file back (body done) when nothing more comes, after an
  // entry's suffix when the body came whole.
  void ReadFilePiece(LONG at);
  // ReadFilePiece for an inflated entry: its inflater makes the bytes, and
  // a damaged entry gives none, which ends the body short.
  void InflatePiece(LONG at);
  // Puts an entry's framing (its gzip header or trailer) at offset at of the
  // output, growing it if need be, as the pending output's end; the framing
  // is then spent.
  void PutFraming(std::string& framing, LONG at);
  // Sends the pending output, as much as the socket takes; the unsent rest
  // moves to the front.
  Sent SendPending(int flags);
  // Sends the rest of m_file's body from the file system, as much as the
  // socket takes; ends the connection once it is out, the file has ended or
  // the send failed.
  void SendFileRest();
  // Gives the body's file back to the host: the body is done.
  void BodyDone();
  // The whole response is out: the connection waits for the client's close
  // where the server must not close first, and ends at once elsewhere.
  void ResponseOut();
  // Ends the connection: drops what the client sent beyond its request, asks
  // for the shutdown of both ways and releases the object (which deletes it).
  void EndConnection();
  // Reads and drops whatever the client has sent and is waiting.
  void DropWaitingInput();
  // The request is complete (or refused), or the client has closed: the
  // connection leaves the list it waits in.
  void StopWaiting();

  const SiteConfig& m_site;
  CConnectionHost& m_host;
  State m_state = State::kWaitingForRequest;
  CRequestParser m_parser;
  CByteArray m_buffer;
  LONG m_bufferUsed = 0;
  // The body's file while it is sent; INVALID_HANDLE_VALUE before and after.
  HANDLE m_file = INVALID_HANDLE_VALUE;
  // The path m_file was opened on, under which it is given back.
  CString m_filePath;
  // At most this many more bytes of m_file are sent (see ResponseBody).
  int64_t m_fileLeft = 0;
  // An archive entry's framing and inflater (ResponseBody::entry): its
  // suffix goes once the file's bytes are all out, and its inflater, if any,
  // makes the body's bytes from m_file's (kSendingInflated). Null for a
  // file's bytes as they stand.
  std::unique_ptr<EntryBody> m_entry;
  // The place in the list of connections waiting for their request; list is
  // null outside it. Only CWaitingConnections changes it.
  // The place in the list of connections waiting for their request, or for
  // their client's close; list is null outside both. Only CWaitingConnections
  // changes it.
  struct WaitingLink {
    CWaitingConnections* list = nullptr;
    CRequestSocket* prev = nullptr;
    CRequestSocket* next = nullptr;
    // When it joined, for the list that asks (SteadyMs).
    int64_t sinceMs = 0;
  };
  WaitingLink m_waiting;
  // Where the connection is counted since CountIn; null before.
  CServerActivity* m_activity = nullptr;
  // Its first send that took data has been counted.
  bool m_countedAnswered = false;
};
