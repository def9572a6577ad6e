// The receive path: arbitrary bytes, cut into arbitrary reads, reach a
// connection until it dispatches; then its response is pumped out through
// sends that may take part of what is offered, would block, or fail.
//
// Input: two bytes that choose how reads and sends are cut, then the bytes the
// client sends.
#include "FuzzSupport.h"

#include "conn/CRequestSocket.h"
#include "request/CRequest.h"
#include "request/CRequestParser.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// Cuts the client's bytes into reads and decides how each send fares, from a
// small generator seeded by the input, so one input always plays out the same.
class Feed {
 public:
  Feed(const uint8_t* data, size_t size) {
    uint32_t seed = size >= 2 ? (data[0] | (data[1] << 8)) : 0;
    static const uint32_t kLargestPiece[4] = {1024, 1, 13, 300};
    m_largest = kLargestPiece[seed & 3];
    m_state = seed * 2654435761u + 1;
    size_t skip = size >= 2 ? 2 : size;
    m_data = data + skip;
    m_size = size - skip;
  }

  bool HasMore() const { return m_at < m_size; }

  // The next read: up to room bytes copied to out; 0 when the input is used up.
  int Read(void* out, int room) {
    size_t n = std::min<size_t>({Next() % m_largest + 1, static_cast<size_t>(room), m_size - m_at});
    std::memcpy(out, m_data + m_at, n);
    m_at += n;
    return static_cast<int>(n);
  }

  uint32_t Next() {
    m_state ^= m_state << 13;
    m_state ^= m_state >> 17;
    m_state ^= m_state << 5;
    return m_state;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
  uint32_t m_largest;
  uint32_t m_state;
};

// What the client saw of a connection, kept beyond the connection's life.
struct Outcome {
  std::string sent;
  bool reset = false;      // a send failed and ended the connection
  bool destroyed = false;  // the connection ended itself
};

// A connection whose socket is the feed: reads come from it, sends are
// recorded. It notes its own destruction, which ends the connection's life.
class FedConnection : public CRequestSocket {
 public:
  FedConnection(fuzz::Server& server, Feed& feed, Outcome& outcome)
      : CRequestSocket(server.site, server.shared), m_feed(feed), m_outcome(outcome) {}
  ~FedConnection() override { m_outcome.destroyed = true; }

  int Receive(void* lpBuf, int nBufLen, int) override {
    if (!m_feed.HasMore()) {
      errno = EAGAIN;
      return SOCKET_ERROR;
    }
    return m_feed.Read(lpBuf, nBufLen);
  }

  int Send(const void* lpBuf, int nBufLen, int) override {
    uint32_t fate = m_feed.Next() % 64;
    if (fate == 0) {
      errno = ECONNRESET;
      m_outcome.reset = true;
      return SOCKET_ERROR;
    }
    if (fate < 8) {
      errno = EAGAIN;
      return SOCKET_ERROR;
    }
    int n = nBufLen;
    if (fate < 24 && nBufLen > 1) n = static_cast<int>(m_feed.Next() % static_cast<uint32_t>(nBufLen)) + 1;
    m_outcome.sent.append(static_cast<const char*>(lpBuf), static_cast<size_t>(n));
    return n;
  }

 private:
  Feed& m_feed;
  Outcome& m_outcome;
};

void CheckRequest(const CRequest& r) {
  r.m_headers.ForEach([](const CString& key, const CString&) {
    for (int i = 0; i < key.GetLength(); ++i)
      if (key[i] >= u'A' && key[i] <= u'Z') fuzz::Fail("no capital letter in a header key", fuzz::Show(key));
  });
  for (int i = 0; i < r.m_url.GetLength(); ++i)
    if (r.m_url[i] == 0) fuzz::Fail("no character 0 in m_url");
}

// After every read. The request's texts are examined whenever a read may
// have changed them, within a budget: a key, once stored, never changes, so
// the full examination at the end covers what the budget skips.
void CheckConnection(const CRequestSocket& c, int& headerCount) {
  fuzz::Check(c.BufferUsed() >= 0 && c.BufferUsed() <= c.Buffer().GetSize(), "0 <= pending output <= buffer size");
  const CRequestParser& parser = c.Parser();
  if (parser.Phase() != ParsePhase::Done) {
    fuzz::Check(c.BufferUsed() == 0, "no output before the request is complete");
    fuzz::Check(c.Buffer().GetSize() == 0, "no output buffer before the request is complete");
    fuzz::Check(parser.HeaderBytes() <= CRequestParser::kMaxHeaderSection, "header section within its limit");
  }
  const CRequest* request = parser.Request();
  if (request == nullptr) return;
  fuzz::Check(request->m_body.GetSize() <= CRequestParser::kMaxKeptBody, "kept body within its limit");
  int count = request->m_headers.GetCount();
  if (count != headerCount && count <= 64) CheckRequest(*request);
  headerCount = count;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Server& server = fuzz::TheServer();
  Feed feed(data, size);
  Outcome outcome;
  const std::string& sent = outcome.sent;
  auto* connection = new FedConnection(server, feed, outcome);

  int headerCount = -1;
  while (connection->Parser().Phase() != ParsePhase::Done && feed.HasMore()) {
    ParsePhase phase = connection->Parser().Phase();
    connection->OnReceive(0);
    if (connection->Parser().Phase() != phase) headerCount = -1;  // the request line was read: look at the URL
    CheckConnection(*connection, headerCount);
  }
  if (const CRequest* request = connection->Parser().Request()) CheckRequest(*request);
  if (connection->Parser().Phase() != ParsePhase::Done) {
    // The client stopped sending before its request was complete, and leaves.
    connection->OnClose(0);
    fuzz::Check(outcome.destroyed, "a closed connection ends");
    fuzz::Check(sent.empty(), "nothing sent for an incomplete request");
    return 0;
  }

  // A read notification queued before the switch to sending must leave the
  // response as it is: the request is dispatched once.
  LONG used = connection->BufferUsed();
  std::string pending(reinterpret_cast<const char*>(connection->Buffer().GetData()), static_cast<size_t>(used));
  connection->OnReceive(0);
  fuzz::Check(!outcome.destroyed, "a stale read notification keeps the connection");
  fuzz::Check(connection->BufferUsed() == used &&
                  pending == std::string(reinterpret_cast<const char*>(connection->Buffer().GetData()),
                                         static_cast<size_t>(used)),
              "a stale read notification changes no output");

  // The send pump: every notification makes progress or waits, and the
  // connection ends on its own within a bound.
  for (int round = 0; !outcome.destroyed && round < 1000000; ++round) {
    connection->OnSend(0);
    if (!outcome.destroyed) CheckConnection(*connection, headerCount);
  }
  if (!outcome.destroyed) fuzz::Fail("the send pump did not end the connection");

  if (!outcome.reset || sent.size() >= 9)
    fuzz::Check(sent.compare(0, 9, "HTTP/1.1 ") == 0, "response starts with a status line");
  fuzz::Check(Occurrences(sent, "HTTP/1.1 ") <= 1, "one response per connection");
  fuzz::Check(sent.find(fuzz::SecretMarker()) == std::string::npos, "no secret served");
  if (!outcome.reset) fuzz::Check(sent.find("\r\n\r\n") != std::string::npos, "a whole header section");
  return 0;
}
