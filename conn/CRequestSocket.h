// One accepted connection carrying exactly one request. The listener creates
// it with one reference, its own, accepts into it and selects read and close
// notifications; from then on nothing else holds it. It ends itself (Release
// to 0, which deletes it) when its response is out, when sending fails, or when
// the client closes; the loop never touches it after that.
//
// Its operations are defined by the folder of the job they belong to:
//   conn/      receive framing, output buffer and send pump;
//   request/   request-line and header parsing, HTTP dates, target resolution;
//   response/  the header writers, dispatch and file response, content types.
#pragma once

#include "platform/CAsyncSocket.h"
#include "platform/CByteArray.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"

#include <cstdint>

class CRequest;
class CServerSettings;
class CWaitingConnections;
struct StoredCoding;

enum RequestPhase : LONG {
  PhaseRequestLine = 0,
  PhaseHeaders = 1,
  PhaseBody = 2,
  PhaseDone = 4,
};

class CRequestSocket : public CAsyncSocket {
 public:
  static const CRuntimeClass classCRequestSocket;
  const CRuntimeClass* GetRuntimeClass() const override;

  // The receive buffer's size: each read of the request takes up to this much.
  static constexpr int kBufferSize = 1024;
  // The output buffer grows in steps of this size, so the first piece holds
  // the header section and the file's start, and each later one is up to this
  // much of the file: one send per write notification, few loop rounds.
  static constexpr int kPieceSize = 64 * 1024;
  // A header section beyond this is answered 400; no more body than this is kept.
  static constexpr int kMaxHeaderSection = 64 * 1024;
  static constexpr int kMaxKeptBody = 64 * 1024;
  // m_fileLeft when the body runs to the end of the file.
  static constexpr int64_t kUpToFileEnd = INT64_MAX;

  // A connection of the given server (not owned; null in tests that need no
  // server), with no socket yet and one reference, its own.
  explicit CRequestSocket(CServerSettings* server);
  // Closes the open file and releases the request record.
  ~CRequestSocket() override;

  // Receives up to one buffer, frames it into lines and body; once the request
  // is complete, dispatches it and switches to sending.
  void OnReceive(int nErrorCode) override;
  // Sends the pending output, refills it from the file, and ends the
  // connection when both are done or the send fails.
  void OnSend(int nErrorCode) override;
  // The client closed: the connection ends itself.
  void OnClose(int nErrorCode) override;

  // Joins the server's list of connections waiting for their request, which
  // it leaves once the request is complete or the connection ends.
  void WaitForRequest(CWaitingConnections& list);

  // Adds a reference; returns the new count.
  virtual LONG AddRef();
  // Drops a reference and deletes the object at 0; returns the new count.
  virtual LONG Release();

  // ---- conn/: framing and the output buffer
  // Adds the bytes from position up to the next line feed to m_line, without
  // carriage returns; TRUE when a line feed ended it. Moves position past it.
  BOOL ExtractLine(CByteArray& buffer, LONG count, LONG& position);
  // FALSE without a Content-Length header; else sets the declared length
  // (32-bit, wrapping) and TRUE.
  BOOL ReadContentLength();
  // Counts the body bytes from position to count and keeps up to
  // kMaxKeptBody of them; the request is done once the declared length came.
  void CollectBody(LONG count, LONG position);
  // Appends text to the output in the thread's code page (UTF-8 on POSIX),
  // growing it when full to the pending bytes, plus the bytes the text makes
  // rounded down to a multiple of kPieceSize, plus kPieceSize; returns the
  // free room left.
  LONG AppendToOutput(const CString& text);
  // The same for the fixed texts of the responses, which need no CString.
  LONG AppendToOutput(LPCWSTR text);
  // Fills the output's free room behind the header section from the open
  // file, no more than m_fileLeft; closes the file at its end.
  void LoadFileChunk();

  // ---- request/: parsing
  // Takes m_line as the request line (method, decoded URL) or a header line.
  void HandleLine();
  // The URL text with %XX and %uXXXX escapes replaced by their characters.
  static CString DecodeUrl(LPCWSTR text);

  // ---- request/: target resolution
  // Maps the URL to the file below the root, or writes a 400, 404 or 302 answer.
  void ResolveTarget(CString& path);
  // Makes path the full path of root + path; TRUE when it stays inside the root.
  BOOL IsInsideRoot(CString& path);
  // Cuts the last component (with its separator) off path and returns it.
  CString SplitLastComponent(CString& path);
  // Redirects to the folder's first existing default document; FALSE when none exists.
  BOOL TryDefaultDocuments(UINT listId);
  // Turns a full path below the root into the server's escaped URL for it.
  void MakeUrlFromPath(CString& path);

  // ---- response/: header writers (each returns the output's free room)
  // Writes "name: value" and its line end.
  LONG WriteHeader(const CString& name, const CString& value);
  // Writes "name: number" in decimal and its line end.
  LONG WriteNumericHeader(const CString& name, int64_t number);
  // Writes the status line with the text, then the Server and Date headers.
  LONG WriteStatusText(const CString& text);
  // Writes the status line for code from the string table and records the code.
  LONG WriteStatus(LONG code);
  // Writes a whole answer of the status line and its headers alone.
  LONG SendBareStatus(LONG code);
  // Writes the headers the site's settings add, if any.
  void WriteSiteHeaders();
  // Writes "name: value" unless the site's settings name that header, whose
  // own line WriteSiteHeaders writes instead.
  void WriteBuiltInHeader(const CString& name, const CString& value);

  // ---- response/: dispatch, file response, content type
  // Chooses the answer by method and body length and writes it; returns 0.
  int Dispatch();
  // Opens the target and writes its 200 or 304 header section, or a 403 or
  // 503 answer; TRUE when the file stays open for a body.
  BOOL ServeFile();
  // Writes the Content-type header the registry gives the extension of the
  // target's path as far as stored names the type, if any.
  void AddContentTypeHeader(const StoredCoding& stored);
  // TRUE when the open file was written after since (whole seconds), within
  // the last second (its date cannot tell a change in that second), or when
  // its time cannot be read.
  BOOL FileChangedSince(int64_t since);

  CRequest* m_request = nullptr;
  CByteArray m_buffer;
  LONG m_bufferUsed = 0;
  CString m_line;
  LONG m_phase = PhaseRequestLine;
  HANDLE m_file = INVALID_HANDLE_VALUE;
  // At most this many more bytes of m_file are sent: the Content-length or the
  // range's length written in the header, so that a file growing meanwhile
  // cannot send more than announced. The file's own end can stop the body
  // sooner, which ends the connection short. Unbounded only when the file's
  // size could not be read.
  int64_t m_fileLeft = kUpToFileEnd;
  LONG m_refs = 1;
  CServerSettings* m_server;
  // Bytes of the header section received so far, for its size limit.
  LONG m_headerBytes = 0;
  // Body bytes received so far; the kept body stops growing at kMaxKeptBody.
  int64_t m_bodyReceived = 0;
  // The place in the list of connections waiting for their request; list is
  // null outside it. Only CWaitingConnections changes it.
  struct WaitingLink {
    CWaitingConnections* list = nullptr;
    CRequestSocket* prev = nullptr;
    CRequestSocket* next = nullptr;
  };
  WaitingLink m_waiting;

 private:
  // What both AppendToOutput forms do, over length characters of text.
  LONG AppendToOutput(const WCHAR* text, int length);
  // Ends the connection: drops what the client sent beyond its request, shuts
  // the socket down both ways and releases the object (which deletes it).
  void EndConnection();
  // Reads the next piece of m_file into the buffer from offset at up to the
  // buffer's end, no more than m_fileLeft; the pending bytes then end behind
  // it. Closes the file when nothing more comes.
  void ReadFilePiece(LONG at);
  // Reads and drops whatever the client has sent and is waiting.
  void DropWaitingInput();
  // The request is complete (or refused): the connection no longer waits for it.
  void StopWaiting();
  // Answers an over-long header section with a bare 400.
  void RefuseHeaderSection();
};

// A number as the header writers write it: decimal, '-' before a negative one.
CString DecimalText(int64_t number);
// Appends name to path with exactly one separator between them.
void AppendPathComponent(CString& path, const CString& name);
// ParseHttpDate, FormatHttpDate, LookupMonth, ParseDecimal: request/HttpDate.h
