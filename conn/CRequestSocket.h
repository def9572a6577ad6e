// One accepted connection carrying exactly one request. The listener creates
// it with one reference, its own, accepts into it and selects read and close
// notifications; from then on nothing else holds it. It ends itself (Release,
// which deletes it) when its response is out, when sending fails, or when
// the client closes; the loop never touches it after that.
//
// It owns the socket, the output buffer and the send pump; each receive goes
// through a buffer of the call's own. The request is read by its
// CRequestParser (request/), the answer decided by a CResponse (response/).
#pragma once

#include "platform/CAsyncSocket.h"
#include "platform/CByteArray.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"
#include "request/CRequestParser.h"
#include "response/CResponse.h"

#include <cstdint>
#include <memory>

class CServerActivity;
class CServerSettings;
class CWaitingConnections;

class CRequestSocket : public CAsyncSocket {
 public:
  static const CRuntimeClass classCRequestSocket;
  const CRuntimeClass* GetRuntimeClass() const override;

  // Each read of the request takes up to this much.
  static constexpr int kBufferSize = 1024;
  // The output buffer grows in steps of this size, so the first piece holds
  // the header section and the file's start, and each later one is up to this
  // much of the file: one send per write notification, few loop rounds.
  static constexpr int kPieceSize = 64 * 1024;
  // Bodies longer than this go from the file system where the system can
  // (platform/FileSend.h), the server's default for SendFromFileAbove. At 6
  // connections a send from the file costs a 1 KiB body 4 % more CPU than
  // the copy through the buffer, an 8 KiB one as much, 12 KiB 4 % less.
  static constexpr int64_t kSendFromFileAbove = 8 * 1024;

  // A connection of the given server (not owned), with no socket yet and one
  // reference, its own.
  explicit CRequestSocket(CServerSettings& server);
  // Leaves the waiting list, leaves an output buffer of up to one piece to the
  // server's SpareOutput, gives the body's file back to the server's kept
  // files, closes the socket and counts itself ended in the server's
  // activity; the parser lets the request record go.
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

  // Joins the server's list of connections waiting for their request, which
  // it leaves once the request is complete or the connection ends.
  void WaitForRequest(CWaitingConnections& list);
  // Once accepted: counts the connection open in the server's activity (not
  // owned) until it ends, and answered from its first send that takes data.
  void CountIn(CServerActivity& activity);

  // Lets go of the connection's one reference, its own: deletes it.
  void Release();

  // Takes the response's header section and body as the output, in the
  // storage of the server's SpareOutput if it has any, and selects
  // write notifications: from here on the pump sends. A body longer than the
  // server's SendFromFileAbove goes from the file system where the system
  // can; any other fills what room the output has left.
  void StartSending(const CHeaderSection& head, ResponseBody body);

  // The request as read so far.
  const CRequestParser& Parser() const { return m_parser; }
  // The output buffer, empty until StartSending, and how much of it is pending.
  const CByteArray& Buffer() const { return m_buffer; }
  LONG BufferUsed() const { return m_bufferUsed; }

 private:
  friend class CWaitingConnections;

  // Appends the header section to the output in the thread's code page
  // (UTF-8 on POSIX), piece by piece: a piece that does not fit grows the
  // output to the pending bytes, plus the bytes the piece makes rounded down
  // to a multiple of kPieceSize, plus kPieceSize.
  void AppendToOutput(const CHeaderSection& head);
  // The output's size once head is appended so, were all of it ASCII: each
  // piece's length is then its bytes.
  LONG AsciiGrownSize(const CHeaderSection& head) const;
  // Appends one piece so.
  void AppendPiece(CString::View text);
  // Reads the next piece of m_file into the buffer from offset at up to the
  // buffer's end, no more than m_fileLeft; the pending bytes then end behind
  // it. Gives the file back when nothing more comes.
  void ReadFilePiece(LONG at);
  // ReadFilePiece for an archive entry's body (m_entry): inflated, or
  // followed by its suffix once all of it is read.
  void ReadEntryPiece(LONG at, DWORD want);
  // Once the file's bytes are all read: the entry's suffix, if any, goes
  // behind the pending output from offset at.
  void AppendSuffix(LONG at);
  // Sends the rest of m_file's body from the file system, as much as the
  // socket takes; ends the connection once it is out, the file has ended or
  // the send failed.
  void SendFileRest();
  // Ends the connection: drops what the client sent beyond its request, shuts
  // the socket down both ways and releases the object (which deletes it).
  void EndConnection();
  // Reads and drops whatever the client has sent and is waiting.
  void DropWaitingInput();
  // The request is complete (or refused): the connection no longer waits for it.
  void StopWaiting();

  CServerSettings& m_server;
  CRequestParser m_parser;
  CByteArray m_buffer;
  LONG m_bufferUsed = 0;
  HANDLE m_file = INVALID_HANDLE_VALUE;
  // The path m_file was opened on, under which it is given back.
  CString m_filePath;
  // At most this many more bytes of m_file are sent (see ResponseBody).
  int64_t m_fileLeft = 0;
  // An archive entry's framing and inflater (ResponseBody::entry): its
  // suffix goes once the file's bytes are all out, and its inflater, if
  // any, makes the body's bytes from m_file's. Null for a file's bytes as
  // they stand.
  std::shared_ptr<EntryBody> m_entry;
  // How m_file's body goes out: read into the buffer behind the pending
  // output, or sent from the file system once the output is out.
  enum class BodyRoute : uint8_t { ThroughBuffer, FromFile };
  BodyRoute m_bodyRoute = BodyRoute::ThroughBuffer;
  // The place in the list of connections waiting for their request; list is
  // null outside it. Only CWaitingConnections changes it.
  struct WaitingLink {
    CWaitingConnections* list = nullptr;
    CRequestSocket* prev = nullptr;
    CRequestSocket* next = nullptr;
  };
  WaitingLink m_waiting;
  // Where the connection is counted since CountIn; null before.
  CServerActivity* m_activity = nullptr;
  // Its first send that took data has been counted.
  bool m_countedAnswered = false;
};
