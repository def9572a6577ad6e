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

class CLocalServer;
class CRequest;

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

  // The receive buffer's size, which is also the first piece sent.
  static constexpr int kBufferSize = 1024;
  // A header section beyond this is answered 400; no more body than this is kept.
  static constexpr int kMaxHeaderSection = 64 * 1024;
  static constexpr int kMaxKeptBody = 64 * 1024;
  // m_fileLeft when the body runs to the end of the file.
  static constexpr int64_t kUpToFileEnd = INT64_MAX;

  explicit CRequestSocket(CLocalServer* server);
  ~CRequestSocket() override;

  void OnReceive(int nErrorCode) override;
  void OnSend(int nErrorCode) override;
  void OnClose(int nErrorCode) override;

  virtual LONG AddRef();
  virtual LONG Release();

  // ---- conn/: framing and the output buffer
  BOOL ExtractLine(CByteArray& buffer, LONG count, LONG& position);
  BOOL ReadContentLength();
  void CollectBody(LONG count, LONG position);
  // Appends text to the output; returns the free room left.
  LONG AppendToOutput(const CString& text);
  // Fills the free room behind the header section from m_file.
  void LoadFileChunk();

  // ---- request/: parsing
  void HandleLine();
  static CString DecodeUrl(LPCWSTR text);

  // ---- request/: dates
  BOOL FileChangedSince(int64_t since);

  // ---- request/: target resolution
  void ResolveTarget(CString& path);
  BOOL IsInsideRoot(CString& path);
  CString SplitLastComponent(CString& path);
  BOOL TryDefaultDocuments(UINT listId);
  void MakeUrlFromPath(CString& path);

  // ---- response/: header writers
  LONG WriteHeader(const CString& name, const CString& value);
  LONG WriteNumericHeader(const CString& name, int64_t number);
  LONG WriteStatusText(const CString& text);
  LONG WriteStatus(LONG code);
  LONG SendBareStatus(LONG code);

  // ---- response/: dispatch, file response, content type
  int Dispatch();
  BOOL ServeFile();
  void AddContentTypeHeader();

  CRequest* m_request = nullptr;
  CByteArray m_buffer;
  LONG m_bufferUsed = 0;
  CString m_line;
  LONG m_phase = PhaseRequestLine;
  HANDLE m_file = INVALID_HANDLE_VALUE;
  // At most this many more bytes of m_file are sent; the file's own end can
  // stop the body sooner. Unbounded unless a byte range is being answered,
  // whose body must stop at its last byte however far the file goes on.
  int64_t m_fileLeft = kUpToFileEnd;
  LONG m_refs = 1;
  CLocalServer* m_server;
  // Bytes of the header section received so far, for its size limit.
  LONG m_headerBytes = 0;
  // Body bytes received so far; the kept body stops growing at kMaxKeptBody.
  int64_t m_bodyReceived = 0;

 private:
  // Ends the connection: drops what the client sent beyond its request, shuts
  // the socket down both ways and releases the object (which deletes it).
  void EndConnection();
  // Reads the next piece of m_file into the buffer from offset at up to the
  // buffer's end, no more than m_fileLeft; the pending bytes then end behind
  // it. Closes the file when nothing more comes.
  void ReadFilePiece(LONG at);
  // Reads and drops whatever the client has sent and is waiting.
  void DropWaitingInput();
  // Answers an over-long header section with a bare 400.
  void RefuseHeaderSection();
};

// A number as the header writers write it: decimal, '-' before a negative one.
CString DecimalText(int64_t number);
// Appends name to path with exactly one separator between them.
void AppendPathComponent(CString& path, const CString& name);
// ParseHttpDate, FormatHttpDate, LookupMonth, ParseDecimal: request/HttpDate.h
