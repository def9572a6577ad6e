// Reads one request from the bytes of a connection, as they come: the request
// line, the header lines and the declared body. It knows nothing of where the
// bytes come from; the connection owns it and feeds it each receive in turn.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"
#include "request/CRequest.h"
#include "request/ReceivedText.h"

#include <cstdint>
#include <memory>
#include <string>


enum class ParsePhase {
  RequestLine,
  Headers,
  Body,
  // The request is complete or refused; nothing more is read.
  Done,
};

// What one Feed gave.
enum class ParseResult {
  NeedMore,
  // The request in Request() is complete.
  Complete,
  // Refused with kRefusalStatus: its header section is too long.
  Refused,
};

class CRequestParser {
 public:
  // A header section beyond this is refused; no more body than this is kept.
  static constexpr int kMaxHeaderSection = 64 * 1024;
  static constexpr int kMaxKeptBody = 64 * 1024;
  // The status a refused request is answered with.
  static constexpr LONG kRefusalStatus = 400;

  CRequestParser() = default;
  // Deletes the request record.
  ~CRequestParser();
  CRequestParser(const CRequestParser&) = delete;
  CRequestParser& operator=(const CRequestParser&) = delete;

  // Creates the request record, once, before the first bytes; FALSE when
  // memory runs out, and the request cannot be read.
  BOOL Begin();
  // Takes count more bytes (after Begin, before Done): frames them into lines
  // and body and fills the record. The header section's size is checked once
  // per call, after its lines, so the caller's receive size sets the moment an
  // over-long one is refused.
  ParseResult Feed(const BYTE* bytes, LONG count);

  ParsePhase Phase() const { return m_phase; }
  // The record being filled (null before Begin); once Complete, the request.
  const CRequest* Request() const { return m_request.get(); }
  CRequest* Request() { return m_request.get(); }
  // Bytes of the header section taken so far, blank line included.
  LONG HeaderBytes() const { return m_headerBytes; }

 private:
  // TRUE and the next whole line, without carriage returns, when a line feed
  // ends one; position moves past what was taken. A line that lies whole in
  // the bytes is read where it stands; one begun in an earlier receive, or
  // with a carriage return inside, is gathered in m_cut, and so is the start
  // of a line whose feed has not come yet (then FALSE).
  BOOL NextLine(const BYTE* bytes, LONG count, LONG& position, ReceivedText& line);
  // Takes line as the request line (method, decoded URL) or a header line;
  // the line's gathered text is dropped after.
  void HandleLine(ReceivedText line);
  // FALSE without a Content-Length header; else sets the declared length
  // (32-bit, wrapping) and TRUE.
  BOOL ReadContentLength();
  // Counts count body bytes and keeps up to kMaxKeptBody of the body; the
  // request is done once the declared length came.
  void CollectBody(const BYTE* bytes, LONG count);

  std::unique_ptr<CRequest> m_request;
  // The text of a line that came in pieces, or had a carriage return inside.
  std::string m_cut;
  ParsePhase m_phase = ParsePhase::RequestLine;
  LONG m_headerBytes = 0;
  // Body bytes received so far; the kept body stops growing at kMaxKeptBody.
  int64_t m_bodyReceived = 0;
};
