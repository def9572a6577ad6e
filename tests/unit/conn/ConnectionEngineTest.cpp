// The connection engine over real loopback connections, on a fake host and
// without a server object: framing, bodies, the output buffer and the send
// pump (through the buffer, and from the file system), and the end of every
// connection.
#include "conn/CRequestSocket.h"
#include "conn/ClosingConnections.h"
#include "ConnectionFixture.h"
#include "platform/SteadyClock.h"
#include "platform/WinApi.h"
#include "request/CRequest.h"
#include "response/CResponse.h"
#include "tests/TextConversion.h"

#include "Loopback.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <utility>

namespace {

// What a connection did, kept past its end.
struct Observed {
  std::vector<int> asked;   // lengths handed to Send
  std::vector<int> taken;   // what Send returned
  std::string body;         // the request body as kept
  bool destroyed = false;
  // Every shortEvery-th send takes all but 24 bytes, as a full socket may.
  int shortEvery = 0;
  int onSends = 0;  // write notifications delivered
};

class Probe : public CRequestSocket {
 public:
  Probe(testing_support::FakeServer& server, Observed* seen) : CRequestSocket(server.site, server.host), m_seen(seen) {}
  ~Probe() override {
    if (const CRequest* request = Parser().Request())
      m_seen->body.assign(reinterpret_cast<const char*>(request->m_body.GetData()),
                          static_cast<size_t>(request->m_body.GetSize()));
    m_seen->destroyed = true;
  }
  int Send(const void* data, int length, int flags) override {
    m_seen->asked.push_back(length);
    bool cut = m_seen->shortEvery > 0 && m_seen->asked.size() % static_cast<size_t>(m_seen->shortEvery) == 0 &&
               length > 24;
    int n = CRequestSocket::Send(data, cut ? length - 24 : length, flags);
    m_seen->taken.push_back(n);
    return n;
  }
  void OnSend(int error) override {
    ++m_seen->onSends;
    CRequestSocket::OnSend(error);
  }

 private:
  Observed* m_seen;
};

class ConnectionEngine : public ::testing::Test {
 protected:
  // As the program does (AfxWinMain): a send from a file cannot ask to be
  // spared the signal when the client has gone.
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
  void SetUp() override {
    m_server = std::make_unique<testing_support::FakeServer>(m_dir);
    // Every body through the buffer, as small bodies and the Windows program
    // send them: the tests of pieces see that path. The tests of the route
    // from the file system set the server's own threshold back.
    m_server->site.sendFromFileAbove = kThroughBufferAlways;
    WriteFile("hello.txt", "hello");
  }
  void WriteFile(const std::string& name, const std::string& content) { m_folder.Write(name, content); }
  static std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
  }
  // A connection on a fresh loopback pair, selected as the listener selects it.
  Probe* Connect(test::LoopbackPair& pair, Observed& seen) {
    auto* conn = new Probe(*m_server, &seen);
    EXPECT_TRUE(conn->Attach(pair.server, FD_READ | FD_CLOSE));
    return conn;
  }
  static std::string BodyOf(const std::string& response) {
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
  }
  static std::string StatusOf(const std::string& response) { return response.substr(0, response.find("\r\n")); }

  static constexpr int64_t kThroughBufferAlways = INT64_MAX;
  test::TempFolder m_folder{"velmar-engine"};
  const std::string m_dir = m_folder.Path();
  std::unique_ptr<testing_support::FakeServer> m_server;
};

const std::string kRequest = "GET /hello.txt HTTP/1.1\r\nHost: localhost\r\nAccept: */*\r\n\r\n";

TEST_F(ConnectionEngine, RequestCutAtEveryPointIsAnsweredLikeTheWholeOne) {
  for (size_t cut = 1; cut < kRequest.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    test::LoopbackPair pair;
    Observed seen;
    Probe* conn = Connect(pair, seen);
    pair.Send(kRequest.substr(0, cut));
    ASSERT_TRUE(test::PumpUntil([&] { return test::BytesWaiting(conn->m_hSocket) == 0 && conn->Parser().Request() != nullptr; }));
    EXPECT_NE(conn->Parser().Phase(), ParsePhase::Done);
    pair.Send(kRequest.substr(cut));
    std::string response = test::ReadUntilClosed(pair.client);
    EXPECT_EQ(StatusOf(response), "HTTP/1.1 200 OK");
    EXPECT_EQ(BodyOf(response), "hello");
    EXPECT_TRUE(test::PumpUntil([&] { return seen.destroyed; }));
  }
}

TEST_F(ConnectionEngine, LineFraming) {
  struct Case {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      {"line feeds alone end lines", "GET /hello.txt HTTP/1.1\nHost: localhost\n\n", "HTTP/1.1 200 OK"},
      {"a carriage return inside a line is dropped", "GET /hel\rlo.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
      {"a carriage return alone never ends a line", "GET /hello.txt\rX HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
      {"carriage returns alone make the blank line", "GET /hello.txt HTTP/1.1\r\n\r\r\r\n", "HTTP/1.1 200 OK"},
      {"an empty first line completes the request", "\r\nGET /hello.txt HTTP/1.1\r\n\r\n",
       "HTTP/1.1 501 Not Implemented"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LoopbackPair pair;
    Observed seen;
    Connect(pair, seen);
    pair.Send(c.request);
    EXPECT_EQ(StatusOf(test::ReadUntilClosed(pair.client)), c.status);
  }
}

TEST_F(ConnectionEngine, DeclaredBodyIsCollectedAcrossReadsAndCutToItsLength) {
  test::LoopbackPair pair;
  Observed seen;
  Probe* conn = Connect(pair, seen);
  pair.Send("POST /hello.txt HTTP/1.1\r\ncontent-LENGTH:  5xyz\r\n\r\nhe");
  ASSERT_TRUE(test::PumpUntil([&] { return test::BytesWaiting(conn->m_hSocket) == 0 && conn->Parser().Phase() == ParsePhase::Body; }));
  pair.Send("llo, and more");
  std::string response = test::ReadUntilClosed(pair.client);
  EXPECT_EQ(StatusOf(response), "HTTP/1.1 200 OK");
  ASSERT_TRUE(test::PumpUntil([&] { return seen.destroyed; }));
  EXPECT_EQ(seen.body, "hello");
}

TEST_F(ConnectionEngine, HugeDeclaredBodyIsCountedWholeButKeptBounded) {
  test::LoopbackPair pair;
  Observed seen;
  Connect(pair, seen);
  const int length = 300000;
  pair.Send("POST /hello.txt HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n");
  std::string body = Pattern(length);
  for (size_t at = 0; at < body.size(); at += 50000) {
    pair.Send(body.substr(at, 50000));
    EventLoop::Current().RunOnce(5);
  }
  EXPECT_EQ(StatusOf(test::ReadUntilClosed(pair.client)), "HTTP/1.1 200 OK");
  ASSERT_TRUE(test::PumpUntil([&] { return seen.destroyed; }));
  EXPECT_EQ(seen.body, body.substr(0, CRequestParser::kMaxKeptBody));
}

TEST_F(ConnectionEngine, OversizedHeaderSectionGetsBare400AndTheConnectionEnds) {
  for (bool oneEndlessLine : {false, true}) {
    SCOPED_TRACE(oneEndlessLine ? "one endless line" : "many header lines");
    test::LoopbackPair pair;
    Observed seen;
    Connect(pair, seen);
    std::string request = "GET /hello.txt HTTP/1.1\r\n";
    while (request.size() < 70 * 1024) request += oneEndlessLine ? "aaaaaaaaaaaaaaaa" : "X-Filler: aaaaaa\r\n";
    pair.Send(request);
    std::string response = test::ReadUntilClosed(pair.client);
    EXPECT_EQ(StatusOf(response), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(BodyOf(response), "");
    EXPECT_TRUE(test::PumpUntil([&] { return seen.destroyed; }));
  }
}

// The pieces a response was handed to Send in: after a complete send, the next
// piece is a fresh read; after a partial one, the unsent rest.
std::vector<int> PiecesAfterCompleteSends(const Observed& seen) {
  std::vector<int> pieces;
  for (size_t i = 1; i < seen.asked.size(); ++i)
    if (seen.taken[i - 1] == seen.asked[i - 1]) pieces.push_back(seen.asked[i]);
  return pieces;
}

TEST_F(ConnectionEngine, FirstPieceHoldsHeadersAndFileStartAndTheFileFollowsInWholePieces) {
  constexpr int kPiece = CRequestSocket::kPieceSize;
  for (size_t size : {size_t{5000}, size_t{200 * 1024}}) {
    SCOPED_TRACE("a file of " + std::to_string(size) + " bytes");
    std::string file = Pattern(size);
    WriteFile("file.bin", file);
    test::LoopbackPair pair;
    Observed seen;
    Connect(pair, seen);
    pair.Send("GET /file.bin HTTP/1.1\r\n\r\n");
    std::string response = test::ReadUntilClosed(pair.client);
    EXPECT_EQ(BodyOf(response), file);
    ASSERT_FALSE(seen.asked.empty());
    if (response.size() < static_cast<size_t>(kPiece)) {
      EXPECT_EQ(seen.asked[0], static_cast<int>(response.size())) << "header section and file make one piece";
      continue;
    }
    EXPECT_EQ(seen.asked[0], kPiece) << "the header section and the file's start fill the first piece";
    // Every fresh read is a whole piece but the last, which ends with the file.
    std::vector<int> pieces = PiecesAfterCompleteSends(seen);
    ASSERT_EQ(pieces.size(), (response.size() - 1) / kPiece);
    for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i], kPiece);
    EXPECT_EQ(pieces.back(), static_cast<int>((response.size() - 1) % kPiece + 1));
  }
}

// A response's body as StartSending takes it: the whole file.
ResponseBody FileBody(const std::string& path, int64_t length) {
  ResponseBody body;
  body.file = CreateFileW(test_text::Wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
  body.length = length;
  return body;
}

// A header section of the given texts, one after another.
CHeaderSection Section(const std::vector<CString>& pieces) {
  CHeaderSection head;
  for (const CString& piece : pieces) head.WritePiece(piece.Str());
  return head;
}

TEST_F(ConnectionEngine, HeaderSectionThatFillsTheBufferExactlyIsStillFollowedByTheWholeFile) {
  std::string file = Pattern(3000);
  WriteFile("exact.bin", file);
  test::LoopbackPair pair;
  Observed seen;
  Probe* conn = Connect(pair, seen);
  std::string head = std::string(65000, 'h');
  std::string tail = std::string(536, 't');
  ResponseBody body = FileBody(m_dir + "/exact.bin", 3000);
  ASSERT_NE(body.file, INVALID_HANDLE_VALUE);
  conn->StartSending(Section({test_text::Bytes(head), test_text::Bytes(tail)}), std::move(body));
  EXPECT_EQ(conn->Buffer().GetSize(), CRequestSocket::kPieceSize) << "65000 + 536 fill the first piece with no growth";
  EXPECT_EQ(conn->BufferUsed(), CRequestSocket::kPieceSize) << "no room: the file is left to the pump";
  EXPECT_EQ(test::ReadUntilClosed(pair.client), head + tail + file);
  ASSERT_GE(seen.asked.size(), 2u);
  EXPECT_EQ(seen.asked[0], CRequestSocket::kPieceSize);
  EXPECT_EQ(seen.asked[1], 3000);
}

TEST_F(ConnectionEngine, OutputIsSizedToWholePiecesForItsHeaderSection) {
  // At least one piece, so that the file's start has room; else as many as
  // the header section's bytes take.
  const struct {
    const char* name;
    std::vector<size_t> pieces;
    int size;
  } cases[] = {
      {"a short section", {9}, 65536},
      {"up to the first piece's end", {9, 65527}, 65536},
      {"past it", {9, 64991, 600}, 2 * 65536},
      {"a long header", {8, 2, 140000, 2}, 3 * 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LoopbackPair pair;
    Observed seen;
    Probe* conn = Connect(pair, seen);
    std::vector<CString> pieces;
    size_t total = 0;
    for (size_t n : c.pieces) {
      pieces.push_back(test_text::Bytes(std::string(n, 'x')));
      total += n;
    }
    conn->StartSending(Section(pieces), ResponseBody{});
    EXPECT_EQ(conn->Buffer().GetSize(), c.size);
    EXPECT_EQ(conn->BufferUsed(), static_cast<LONG>(total));
    EXPECT_EQ(test::ReadUntilClosed(pair.client).size(), total);
  }
}

TEST_F(ConnectionEngine, AnswersOnTheHostAloneAndGivesItTheFileAndTheOutputBack) {
  // A 1 KiB answer goes through the buffer, a 40 KiB one from the file
  // system, at the server's own threshold; the second request for each
  // takes the file its first one gave back, and opens nothing.
  m_server->site.sendFromFileAbove = kDefaultSendFromFileAbove;
  for (size_t size : {size_t{1024}, size_t{40 * 1024}}) {
    SCOPED_TRACE("a file of " + std::to_string(size) + " bytes");
    const std::string name = "file" + std::to_string(size) + ".bin";
    const std::string file = Pattern(size);
    WriteFile(name, file);
    const int opensBefore = m_server->host.opens;
    const int endedBefore = m_server->host.ended;
    for (int round = 0; round < 2; ++round) {
      test::LoopbackPair pair;
      Observed seen;
      Connect(pair, seen);
      pair.Send("GET /" + name + " HTTP/1.1\r\n\r\n");
      const std::string response = test::ReadUntilClosed(pair.client);
      EXPECT_EQ(StatusOf(response), "HTTP/1.1 200 OK");
      EXPECT_TRUE(BodyOf(response) == file) << "the body is not exactly the file";
      ASSERT_TRUE(test::PumpUntil([&] { return seen.destroyed; }));
    }
    EXPECT_EQ(m_server->host.opens, opensBefore + 1) << "the second answer took the kept file";
    EXPECT_EQ(m_server->host.keptFiles.Count(), 1u + (size > 1024 ? 1u : 0u)) << "each body's file went back";
    EXPECT_EQ(m_server->host.ended, endedBefore + 2);
    EXPECT_EQ(m_server->host.returned.GetSize(), CRequestSocket::kPieceSize) << "the output went back to the host";
  }
}

TEST_F(ConnectionEngine, SendsFromTheStorageItsHostLendsAndHandsItBackAtTheEnd) {
  m_server->host.lent.SetSize(CRequestSocket::kPieceSize);
  const BYTE* lent = m_server->host.lent.GetData();
  test::LoopbackPair pair;
  Observed seen;
  Probe* conn = Connect(pair, seen);
  conn->StartSending(Section({test_text::Bytes(std::string(300, 'x'))}), ResponseBody{});
  EXPECT_EQ(conn->Buffer().GetData(), lent) << "no output of its own";
  EXPECT_EQ(test::ReadUntilClosed(pair.client).size(), 300u);
  ASSERT_TRUE(seen.destroyed);
  EXPECT_EQ(m_server->host.ended, 1);
  EXPECT_EQ(m_server->host.returned.GetData(), lent) << "the storage went back to the host";
}

TEST_F(ConnectionEngine, TextBeyondAsciiGoesOutWholeInUtf8) {
  // Two bytes for each of 1,500 characters: the buffer grows by the bytes.
  test::LoopbackPair pair;
  Observed seen;
  Probe* conn = Connect(pair, seen);
  conn->StartSending(Section({u"X: ", CString(u'\u00e9', 1500), u"\r\n"}), ResponseBody{});
  EXPECT_EQ(conn->BufferUsed(), 3 + 3000 + 2);
  std::string expected = "X: ";
  for (int i = 0; i < 1500; ++i) expected += "\xc3\xa9";
  EXPECT_EQ(test::ReadUntilClosed(pair.client), expected + "\r\n");
}

TEST_F(ConnectionEngine, TextBeyondAsciiGrowsTheOutputByItsBytes) {
  // 300 characters of two bytes each behind 65,000 ASCII bytes: counted in
  // characters they would still fit the first piece, in bytes they do not.
  test::LoopbackPair pair;
  Observed seen;
  Probe* conn = Connect(pair, seen);
  conn->StartSending(Section({CString(u'x', 65000), CString(u'\u00e9', 300)}), ResponseBody{});
  EXPECT_EQ(conn->Buffer().GetSize(), 2 * 65536);
  EXPECT_EQ(conn->BufferUsed(), 65000 + 600);
  EXPECT_EQ(test::ReadUntilClosed(pair.client).size(), 65600u);
}

TEST_F(ConnectionEngine, SlowReaderGetsTheWholeFileInTheRestsOfPartialSendsAndWholePieces) {
  std::string file = Pattern(400 * 1024);
  WriteFile("big.bin", file);
  test::LoopbackPair pair(4096);
  int small = 4096;
  setsockopt(pair.server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Observed seen;
  seen.shortEvery = 7;
  Connect(pair, seen);
  pair.Send("GET /big.bin HTTP/1.1\r\n\r\n");
  std::string response = test::ReadSlowlyUntilClosed(pair.client, 700);
  EXPECT_EQ(BodyOf(response), file);
  bool partial = false, fullAfterPartial = false;
  for (size_t i = 0; i + 1 < seen.asked.size(); ++i) {
    if (partial && seen.asked[i] == CRequestSocket::kPieceSize) fullAfterPartial = true;
    if (seen.taken[i] < seen.asked[i]) {
      if (seen.taken[i] > 0) partial = true;
      EXPECT_EQ(seen.asked[i + 1], seen.asked[i] - std::max(seen.taken[i], 0))
          << "after a partial send, send " << i + 1 << " is the unsent rest, nothing read on top";
    }
  }
  ASSERT_TRUE(partial);
  EXPECT_TRUE(fullAfterPartial) << "the buffer is not left shrunk after a partial send";
}

TEST_F(ConnectionEngine, SlowReaderOfAMiddleRangeGetsExactlyThatRangeInWholePieces) {
  std::string file = Pattern(400 * 1024);
  WriteFile("big.bin", file);
  const int64_t first = 100000, last = 300000;
  test::LoopbackPair pair(4096);
  int small = 4096;
  setsockopt(pair.server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Observed seen;
  seen.shortEvery = 7;
  Connect(pair, seen);
  pair.Send("GET /big.bin HTTP/1.1\r\nRange: bytes=" + std::to_string(first) + "-" + std::to_string(last) +
            "\r\n\r\n");
  std::string response = test::ReadSlowlyUntilClosed(pair.client, 700);
  EXPECT_EQ(StatusOf(response), "HTTP/1.1 206 Partial Content");
  std::string body = BodyOf(response);
  EXPECT_EQ(body.size(), static_cast<size_t>(last - first + 1));
  EXPECT_TRUE(body == file.substr(first, last - first + 1)) << "the body is not exactly the range";
  ASSERT_FALSE(seen.asked.empty());
  EXPECT_EQ(seen.asked[0], CRequestSocket::kPieceSize)
      << "the header section and the range's first bytes make one piece";
  // A piece read after a complete send is a whole buffer; only the last one,
  // which ends at the range's last byte, is shorter.
  std::vector<int> refills = PiecesAfterCompleteSends(seen);
  ASSERT_FALSE(refills.empty());
  refills.pop_back();
  for (int piece : refills) EXPECT_EQ(piece, CRequestSocket::kPieceSize);
  EXPECT_TRUE(test::PumpUntil([&] { return seen.destroyed; }));
}

// The bytes of a response that went through Send.
size_t SentThroughTheBuffer(const Observed& seen) {
  size_t total = 0;
  for (int n : seen.taken) total += static_cast<size_t>(std::max(n, 0));
  return total;
}

TEST_F(ConnectionEngine, BodyAboveTheThresholdGoesFromTheFileSystemInTheSameRound) {
  // A socket with room for everything: header and body leave in the write
  // notification that the switch to sending brings, through the buffer or
  // the header section alone through it.
  const int64_t above = kDefaultSendFromFileAbove;
  m_server->site.sendFromFileAbove = above;
  for (int64_t size : {above, above + 1, int64_t{40 * 1024}}) {
    SCOPED_TRACE("a file of " + std::to_string(size) + " bytes");
    std::string file = Pattern(static_cast<size_t>(size));
    WriteFile("asset.js", file);
    test::LoopbackPair pair;
    int roomy = 1 << 20;
    setsockopt(pair.server, SOL_SOCKET, SO_SNDBUF, &roomy, sizeof roomy);
    Observed seen;
    Connect(pair, seen);
    pair.Send("GET /asset.js HTTP/1.1\r\n\r\n");
    std::string response = test::ReadUntilClosed(pair.client);
    EXPECT_TRUE(BodyOf(response) == file) << "the body is not exactly the file";
    ASSERT_TRUE(test::PumpUntil([&] { return seen.destroyed; }));
    EXPECT_EQ(seen.onSends, 1);
    ASSERT_EQ(seen.asked.size(), 1u);
    const size_t head = response.size() - file.size();
    EXPECT_EQ(static_cast<size_t>(seen.asked[0]), size > above ? head : response.size());
  }
}

TEST_F(ConnectionEngine, BodyFromTheFileSystemArrivesExactThroughASlowReaderAndItsFileIsKept) {
  m_server->site.sendFromFileAbove = kDefaultSendFromFileAbove;
  std::string file = Pattern(200 * 1024);
  WriteFile("big.bin", file);
  const struct {
    const char* name;
    const char* range;
    size_t first, length;
    const char* status;
  } cases[] = {
      {"the whole file", "", 0, file.size(), "HTTP/1.1 200 OK"},
      // Served from the file kept since the first case, at its own offset.
      {"a middle range", "Range: bytes=70000-150000\r\n", 70000, 80001, "HTTP/1.1 206 Partial Content"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LoopbackPair pair(4096);
    int small = 4096;
    setsockopt(pair.server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    Observed seen;
    Connect(pair, seen);
    pair.Send(std::string("GET /big.bin HTTP/1.1\r\n") + c.range + "\r\n");
    std::string response = test::ReadSlowlyUntilClosed(pair.client, 700);
    EXPECT_EQ(StatusOf(response), c.status);
    std::string body = BodyOf(response);
    EXPECT_EQ(body.size(), c.length);
    EXPECT_TRUE(body == file.substr(c.first, c.length)) << "the body is not exactly the file's bytes";
    ASSERT_TRUE(test::PumpUntil([&] { return seen.destroyed; }));
    EXPECT_EQ(SentThroughTheBuffer(seen), response.size() - body.size()) << "only the header section went through Send";
    EXPECT_GT(seen.onSends, 10) << "the slow reader took the body in many rounds";
    EXPECT_EQ(m_server->host.keptFiles.Count(), 1u) << "the body's file went back to be kept";
  }
}

TEST_F(ConnectionEngine, FileThatChangesUnderItsResponseSendsWhatItHadAndNeverMoreThanDeclared) {
  // Once the header section is out, the file shrinks to half or grows by a
  // quarter: the body ends short (and the connection with it) or at the
  // declared length, on either route.
  const size_t size = 400 * 1024;
  for (int64_t above : {kThroughBufferAlways, kDefaultSendFromFileAbove}) {
    for (bool shrinks : {true, false}) {
      SCOPED_TRACE(std::string(above == kThroughBufferAlways ? "through the buffer, " : "from the file, ") +
                   (shrinks ? "shrinks" : "grows"));
      m_server->site.sendFromFileAbove = above;
      std::string file = Pattern(size);
      WriteFile("changing.bin", file);
      test::LoopbackPair pair(4096);
      int small = 4096;
      setsockopt(pair.server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      Observed seen;
      Connect(pair, seen);
      pair.Send("GET /changing.bin HTTP/1.1\r\n\r\n");
      ASSERT_TRUE(test::PumpUntil([&] { return test::BytesWaiting(pair.client) > 0; }));
      const std::string path = m_dir + "/changing.bin";
      if (shrinks)
        ASSERT_EQ(truncate(path.c_str(), size / 2), 0);
      else
        std::ofstream(path, std::ios::binary | std::ios::app) << std::string(size / 4, '+');
      std::string response = test::ReadSlowlyUntilClosed(pair.client, 4096);
      EXPECT_NE(response.find("\r\nContent-length: " + std::to_string(size) + "\r\n"), std::string::npos);
      std::string body = BodyOf(response);
      const std::string expected = shrinks ? file.substr(0, size / 2) : file;
      EXPECT_EQ(body.size(), expected.size());
      EXPECT_TRUE(body == expected) << "the body is not exactly what the file had";
      EXPECT_TRUE(test::PumpUntil([&] { return seen.destroyed; }));
    }
  }
}

TEST_F(ConnectionEngine, ClientThatGoesAwayMidResponseEndsTheConnection) {
  WriteFile("big.bin", Pattern(2 * 1024 * 1024));
  for (int run = 0; run < 4; ++run) {
    const bool reset = run % 2 == 1;
    m_server->site.sendFromFileAbove = run < 2 ? kThroughBufferAlways : kDefaultSendFromFileAbove;
    SCOPED_TRACE(std::string(reset ? "reset" : "close") + (run < 2 ? ", through the buffer" : ", from the file"));
    test::LoopbackPair pair(4096);
    Observed seen;
    Connect(pair, seen);
    pair.Send("GET /big.bin HTTP/1.1\r\n\r\n");
    char buf[100];
    ASSERT_TRUE(test::PumpUntil([&] { return test::BytesWaiting(pair.client) > 0; }));
    recv(pair.client, buf, sizeof buf, 0);
    if (reset) {
      linger l{1, 0};
      setsockopt(pair.client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    pair.CloseClient();
    EXPECT_TRUE(test::PumpUntil([&] { return seen.destroyed; }));
  }
}

TEST_F(ConnectionEngine, OneRequestPerConnectionAndExtraInputDoesNotResetTheResponse) {
  test::LoopbackPair pair;
  Observed seen;
  Connect(pair, seen);
  // A second request and plenty beyond it, more than one read takes.
  pair.Send(kRequest + kRequest + std::string(20000, 'z'));
  bool reset = true;
  std::string response = test::ReadUntilClosed(pair.client, 10000, &reset);
  EXPECT_FALSE(reset);
  EXPECT_EQ(StatusOf(response), "HTTP/1.1 200 OK");
  EXPECT_EQ(response.find("HTTP/1.1", 1), std::string::npos) << "only the first request is answered";
  EXPECT_EQ(BodyOf(response), "hello");
}

TEST_F(ConnectionEngine, IncompleteRequestHoldsTheConnectionUntilTheClientCloses) {
  test::LoopbackPair pair;
  Observed seen;
  Connect(pair, seen);
  pair.Send("GET /hello.txt HTTP/1.1\r\nHost: localhost\r\n");
  for (int i = 0; i < 20; ++i) EventLoop::Current().RunOnce(5);
  EXPECT_FALSE(seen.destroyed);
  pair.CloseClient();
  EXPECT_TRUE(test::PumpUntil([&] { return seen.destroyed; }));
}

// The list that the Windows program's connections wait in for their client's
// close: each until its time is up, oldest first, and none that has ended.
TEST_F(ConnectionEngine, ClosingListClosesTheConnectionsWhoseTimeIsUpOldestFirst) {
  test::LoopbackPair first, second, third;
  Observed a, b, c;
  CClosingConnections& closing = m_server->host.closing;
  const int64_t start = SteadyMs();
  closing.Add(Connect(first, a));
  closing.Add(Connect(second, b));
  closing.Add(Connect(third, c));
  // Short of descriptors, the oldest gives its up.
  EXPECT_TRUE(closing.EndOldest());
  EXPECT_TRUE(a.destroyed);
  // A client's own close ends its connection, which leaves the list.
  third.CloseClient();
  EXPECT_TRUE(test::PumpUntil([&] { return c.destroyed; }));
  closing.EndOverdue(start + CClosingConnections::kWaitMs - 1);
  EXPECT_FALSE(b.destroyed);
  closing.EndOverdue(SteadyMs() + CClosingConnections::kWaitMs);
  EXPECT_TRUE(b.destroyed);
  bool reset = true;
  EXPECT_EQ(test::ReadUntilClosed(second.client, 5000, &reset), "");
  EXPECT_FALSE(reset) << "closed as after a response, with a FIN";
  EXPECT_FALSE(closing.EndOldest());
}

}  // namespace
