#include "ConnectionFixture.h"
#include "request/HttpDate.h"
#include "response/CResponse.h"
#include "response/ContentCoding.h"
#include "response/ContentType.h"
#include "response/TargetResolution.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using testing_support::FakeServer;
using testing_support::FeedLines;
using testing_support::Narrow;
using testing_support::Response;
using test::TempFolder;
using testing_support::Text;
using testing_support::Wide;

namespace {

constexpr int64_t kExample = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// ---- header writers ------------------------------------------------------------

TEST(HeaderSection, BareStatusesAreTheStatusServerDateConnectionAndLengthLines) {
  const struct {
    LONG code;
    const char* line;
  } cases[] = {
      {400, "HTTP/1.1 400 Bad Request"},      {403, "HTTP/1.1 403 Forbidden"},
      {404, "HTTP/1.1 404 Not Found"},        {501, "HTTP/1.1 501 Not Implemented"},
      {503, "HTTP/1.1 503 Service Unavailable"}, {999, "HTTP/1.1 "},  // no table entry: no text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    FakeServer server;
    CResponse refusal(server.site, server.host);
    refusal.Refuse(c.code);
    const std::string output = Text(refusal.Head());
    Response response(output);
    ASSERT_EQ(response.head.size(), 5u) << output;
    EXPECT_EQ(response.head[0], c.line);
    EXPECT_EQ(response.head[1], "Server: Velmar 1.0");
    int64_t date = 0;
    EXPECT_TRUE(ParseHttpDate(Wide(response.Header("Date")), date)) << response.Header("Date");
    // The end marked by the length, and the one request per connection said.
    EXPECT_EQ(response.head[3], "Connection: close");
    EXPECT_EQ(response.head[4], "Content-length: 0");
    EXPECT_TRUE(response.complete);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(refusal.Body().file, INVALID_HANDLE_VALUE);
  }
}

TEST(HeaderSection, NumericHeadersAreSignedDecimalsOfSixtyFourBits) {
  const struct {
    const char16_t* name;
    int64_t number;
    const char* line;
  } cases[] = {
      {u"Expires", -1, "Expires: -1\r\n"},
      {u"Content-length", 0, "Content-length: 0\r\n"},
      {u"Content-length", 5368709120LL, "Content-length: 5368709120\r\n"},
      {u"X", INT64_MIN, "X: -9223372036854775808\r\n"},
  };
  for (const auto& c : cases) {
    CHeaderSection head;
    head.WriteNumericHeader(c.name, c.number);
    EXPECT_EQ(Text(head), c.line);
  }
}

TEST(HeaderSection, KeepsALongHeaderWhole) {
  // Past the section's own room, the text moves to a block of its own.
  CHeaderSection head;
  head.WriteHeader(u"Location", CString(u'a', 70000).Str());
  head.End();
  EXPECT_EQ(Text(head), "Location: " + std::string(70000, 'a') + "\r\n\r\n");
}
// ---- dispatch and the file response ---------------------------------------------

class FileResponse : public testing::Test {
 protected:
  void SetUp() override {
    m_root.Write("index.html", "<p>hi</p>");
    ASSERT_TRUE(m_root.Touch("index.html", kExample, 900000000));
    m_root.Write("empty.txt");
    m_root.Write(".hidden.html", "secret");
    m_root.Write("docs/index.html", "docs");
    m_root.Folder("nodefault");
    m_root.Write("Upper.HTML", "x");
    m_root.Write("page.nosuchext", "x");
    m_root.Write("docs.old/README", "x");
    m_root.Write("digits.txt", "0123456789");
    ASSERT_TRUE(m_root.Touch("digits.txt", kExample));
  }

  // A response and what the connection would send of it.
  struct Answered {
    const CResponse& response;
    std::string Output() const { return FileResponse::Output(response); }
  };

  // Answers METHOD url HTTP/1.1 with the given header lines and declared body length.
  Answered Run(const std::string& method, const std::string& url, LONG contentLength = 0,
                 const std::vector<std::string>& headers = {}) {
    CRequestParser parser;
    std::vector<std::string> lines = {method + " " + url + " HTTP/1.1"};
    lines.insert(lines.end(), headers.begin(), headers.end());
    FeedLines(parser, lines);
    parser.Request()->m_contentLength = contentLength;
    m_response = std::make_unique<CResponse>(m_server.site, m_server.host);
    m_response->Answer(*parser.Request());
    return {*m_response};
  }

  // The header section and the body as the connection sends them.
  static std::string Output(const CResponse& response) {
    std::string bytes = Text(response.Head());
    const ResponseBody& body = response.Body();
    char piece[4096];
    for (int64_t left = body.length; body.file != INVALID_HANDLE_VALUE && left > 0;) {
      DWORD read = 0;
      if (!ReadFile(body.file, piece, static_cast<DWORD>(std::min<int64_t>(left, sizeof piece)), &read, nullptr) ||
          read == 0)
        break;
      bytes.append(piece, read);
      left -= read;
    }
    return bytes;
  }

  // The header lines without the Date line, which moves with the clock.
  static std::vector<std::string> Undated(const Response& response) {
    std::vector<std::string> lines;
    for (const std::string& line : response.head)
      // The tag names the file's inode: its place is checked, not its value.
      if (line.rfind("ETag: \"", 0) == 0)
        lines.push_back("ETag: TAG");
      else if (line.rfind("Date: ", 0) != 0)
        lines.push_back(line);
    return lines;
  }

  TempFolder m_root;
  FakeServer m_server{m_root.Path()};
  std::unique_ptr<CResponse> m_response;
};

struct MethodCase {
  const char* method;
  const char* url;
  LONG contentLength;
  const char* status;
  const char* body;
};

TEST_F(FileResponse, ChoosesByMethodAndDeclaredLength) {
  const MethodCase cases[] = {
      {"GET", "/index.html", 0, "HTTP/1.1 200 OK", "<p>hi</p>"},
      {"get", "/index.html", 0, "HTTP/1.1 200 OK", "<p>hi</p>"},
      {"Get", "/index.html", 0, "HTTP/1.1 200 OK", "<p>hi</p>"},
      {"POST", "/index.html", 5, "HTTP/1.1 200 OK", "<p>hi</p>"},
      {"HEAD", "/index.html", 0, "HTTP/1.1 200 OK", ""},
      {"GET", "/index.html", 5, "HTTP/1.1 501 Not Implemented", ""},
      {"HEAD", "/index.html", 5, "HTTP/1.1 501 Not Implemented", ""},
      {"GET", "/index.html", -1, "HTTP/1.1 501 Not Implemented", ""},
      {"POST", "/index.html", 0, "HTTP/1.1 501 Not Implemented", ""},
      {"POST", "/index.html", -3, "HTTP/1.1 501 Not Implemented", ""},
      {"PUT", "/index.html", 0, "HTTP/1.1 501 Not Implemented", ""},
      {"DELETE", "/index.html", 0, "HTTP/1.1 501 Not Implemented", ""},
      {"OPTIONS", "/index.html", 0, "HTTP/1.1 501 Not Implemented", ""},
      {"GET", "/.hidden.html", 0, "HTTP/1.1 403 Forbidden", ""},
      {"HEAD", "/.hidden.html", 0, "HTTP/1.1 403 Forbidden", ""},
      {"POST", "/.hidden.html", 2, "HTTP/1.1 403 Forbidden", ""},
      {"GET", "/nodefault/", 0, "HTTP/1.1 403 Forbidden", ""},
      {"GET", "/docs/", 0, "HTTP/1.1 302 Redirection", ""},
      {"HEAD", "/docs/", 0, "HTTP/1.1 302 Redirection", ""},
      {"GET", "/missing.html", 0, "HTTP/1.1 404 Not Found", ""},
      {"GET", "/../index.html", 0, "HTTP/1.1 400 Bad Request", ""},
      {"GET", "/empty.txt", 0, "HTTP/1.1 200 OK", ""},
  };
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.url + " length " + std::to_string(c.contentLength));
    const Answered answer = Run(c.method, c.url, c.contentLength);
    Response response(answer.Output());
    EXPECT_EQ(response.Status(), c.status);
    EXPECT_TRUE(response.complete);
    EXPECT_EQ(response.body, c.body);
    const std::string status = c.status;
    if (status != "HTTP/1.1 200 OK" || std::string(c.method) == "HEAD") {
      EXPECT_EQ(answer.response.Body().file, INVALID_HANDLE_VALUE);
    }
    // Every answer but a file's is its status line and headers alone, with
    // its length, 0, and a redirect's Location.
    if (status == "HTTP/1.1 302 Redirection") {
      EXPECT_EQ(response.Names(),
                (std::vector<std::string>{"Server", "Date", "Connection", "Content-length", "Location"}));
      EXPECT_EQ(response.Header("Location"), "http://localhost:1049/docs/index.html");
    } else if (status != "HTTP/1.1 200 OK") {
      EXPECT_EQ(response.Names(), (std::vector<std::string>{"Server", "Date", "Connection", "Content-length"}));
      EXPECT_EQ(response.Header("Content-length"), "0");
    }
  }
}

TEST_F(FileResponse, WritesTheFileHeadersInTheirOrderAndHeadRepeatsThem) {
  Response get(Run("GET", "/index.html").Output());
  EXPECT_EQ(Undated(get), (std::vector<std::string>{"HTTP/1.1 200 OK", "Server: Velmar 1.0", "Connection: close",
                                                    "Content-type: text/html",
                                                    "Content-length: 9",
                                                    "Cross-Origin-Resource-Policy: same-origin",
                                                    "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT", "ETag: TAG",
                                                    "Cache-Control: no-cache", "Expires: -1"}));
  EXPECT_EQ(get.Names()[1], "Date");

  Response head(Run("HEAD", "/index.html").Output());
  EXPECT_EQ(Undated(head), Undated(get));
  EXPECT_EQ(head.Names(), get.Names());

  Response empty(Run("GET", "/empty.txt").Output());
  EXPECT_EQ(empty.Header("Content-length"), "0");
  EXPECT_EQ(empty.Header("Content-type"), "text/plain");
}

TEST_F(FileResponse, AnswersAnUnchangedFileWithNotModified) {
  const struct {
    const char* since;
    const char* status;
  } cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", "HTTP/1.1 304 Not Modified"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", "HTTP/1.1 304 Not Modified"},
      {"Mon, 07 Nov 1994 00:00:00 GMT", "HTTP/1.1 304 Not Modified"},
      {"Sun, 06 Nov 1994 08:49:36 GMT", "HTTP/1.1 200 OK"},
      {"yesterday", "HTTP/1.1 200 OK"},
      {"", "HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.since);
    const Answered answer = Run("GET", "/index.html", 0, {std::string("if-modified-since: ") + c.since});
    Response response(answer.Output());
    EXPECT_EQ(response.Status(), c.status);
    EXPECT_TRUE(response.complete);
    if (std::string(c.status) == "HTTP/1.1 304 Not Modified") {
      EXPECT_EQ(response.Names(), (std::vector<std::string>{"Server", "Date", "Connection", "ETag", "Cache-Control"}));
      EXPECT_EQ(response.body, "");
      EXPECT_EQ(answer.response.Body().file, INVALID_HANDLE_VALUE);
    } else {
      EXPECT_EQ(response.body, "<p>hi</p>");
    }
  }
}

// ---- byte ranges ------------------------------------------------------------------

struct RangeCase {
  const char* name;
  std::vector<std::string> headers;
  const char* status;
  const char* contentRange;  // "<none>" for no line
  const char* contentLength;
  const char* body;
};

TEST_F(FileResponse, AnswersOneByteRangeOfAGetAndIgnoresEveryOtherRange) {
  const std::string full = "0123456789";
  const char* whole = "HTTP/1.1 200 OK";
  const char* part = "HTTP/1.1 206 Partial Content";
  const char* unsatisfiable = "HTTP/1.1 416 Range Not Satisfiable";
  const RangeCase cases[] = {
      {"first and last", {"Range: bytes=2-5"}, part, "bytes 2-5/10", "4", "2345"},
      {"open end", {"Range: bytes=7-"}, part, "bytes 7-9/10", "3", "789"},
      {"suffix", {"Range: bytes=-3"}, part, "bytes 7-9/10", "3", "789"},
      {"one byte at each end", {"Range: bytes=0-0"}, part, "bytes 0-0/10", "1", "0"},
      {"the last byte", {"Range: bytes=9-9"}, part, "bytes 9-9/10", "1", "9"},
      {"blanks and letter case", {"range:  BYTES = 2 - 5 "}, part, "bytes 2-5/10", "4", "2345"},
      {"last beyond the end", {"Range: bytes=8-100"}, part, "bytes 8-9/10", "2", "89"},
      {"suffix longer than the file", {"Range: bytes=-100"}, part, "bytes 0-9/10", "10", "0123456789"},
      {"leading zeros", {"Range: bytes=0000000000000000000000002-3"}, part, "bytes 2-3/10", "2", "23"},
      {"first at the end", {"Range: bytes=10-"}, unsatisfiable, "bytes */10", "0", ""},
      {"first beyond the end", {"Range: bytes=10-20"}, unsatisfiable, "bytes */10", "0", ""},
      {"suffix of 0", {"Range: bytes=-0"}, unsatisfiable, "bytes */10", "0", ""},
      {"several ranges", {"Range: bytes=0-1,3-4"}, whole, "<none>", "10", "0123456789"},
      {"another unit", {"Range: items=0-1"}, whole, "<none>", "10", "0123456789"},
      {"a sign", {"Range: bytes=+1-2"}, whole, "<none>", "10", "0123456789"},
      {"a negative last", {"Range: bytes=-1-2"}, whole, "<none>", "10", "0123456789"},
      {"letters", {"Range: bytes=a-b"}, whole, "<none>", "10", "0123456789"},
      {"too long for 64 bits", {"Range: bytes=9223372036854775808-"}, whole, "<none>", "10", "0123456789"},
      {"first after last", {"Range: bytes=5-3"}, whole, "<none>", "10", "0123456789"},
      {"no number", {"Range: bytes=-"}, whole, "<none>", "10", "0123456789"},
      {"no equals sign", {"Range: bytes 2-5"}, whole, "<none>", "10", "0123456789"},
      {"empty", {"Range: "}, whole, "<none>", "10", "0123456789"},
      {"If-Range equal to Last-Modified",
       {"Range: bytes=2-5", "If-Range: Sun, 06 Nov 1994 08:49:37 GMT"}, part, "bytes 2-5/10", "4", "2345"},
      {"If-Range in RFC 850 form",
       {"Range: bytes=2-5", "If-Range: Sunday, 06-Nov-94 08:49:37 GMT"}, part, "bytes 2-5/10", "4", "2345"},
      {"If-Range in asctime form",
       {"Range: bytes=2-5", "If-Range: Sun Nov  6 08:49:37 1994"}, part, "bytes 2-5/10", "4", "2345"},
      {"If-Range a second earlier", {"Range: bytes=2-5", "If-Range: Sun, 06 Nov 1994 08:49:36 GMT"}, whole,
       "<none>", "10", "0123456789"},
      {"If-Range a second later", {"Range: bytes=2-5", "If-Range: Sun, 06 Nov 1994 08:49:38 GMT"}, whole,
       "<none>", "10", "0123456789"},
      {"If-Range an entity tag", {"Range: bytes=2-5", "If-Range: \"abc\""}, whole, "<none>", "10", "0123456789"},
      {"If-Range spoils a 416 too", {"Range: bytes=10-", "If-Range: \"abc\""}, whole, "<none>", "10",
       "0123456789"},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Answered answer = Run("GET", "/digits.txt", 0, c.headers);
    Response response(answer.Output());
    EXPECT_EQ(response.Status(), c.status);
    EXPECT_TRUE(response.complete);
    EXPECT_EQ(response.Header("Content-Range"), c.contentRange);
    EXPECT_EQ(response.Header("Content-length"), c.contentLength);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.Header("Accept-Ranges"), c.status == part ? "bytes" : "<none>");
    if (c.status == unsatisfiable) {
      EXPECT_EQ(answer.response.Body().file, INVALID_HANDLE_VALUE);
    }
  }
}

TEST_F(FileResponse, PartialContentCarriesTheFileHeadersAndTheRangeStopsTheBody) {
  const Answered answer = Run("GET", "/digits.txt", 0, {"Range: bytes=3-4"});
  Response response(answer.Output());
  EXPECT_EQ(Undated(response),
            (std::vector<std::string>{"HTTP/1.1 206 Partial Content", "Server: Velmar 1.0", "Connection: close",
                                      "Content-type: text/plain",
                                      "Content-length: 2", "Content-Range: bytes 3-4/10", "Accept-Ranges: bytes",
                                      "Cross-Origin-Resource-Policy: same-origin",
                                      "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT", "ETag: TAG",
                                      "Cache-Control: no-cache", "Expires: -1"}));
  EXPECT_EQ(response.body, "34");
  // The file stays open for the pump, with the range's length to give.
  EXPECT_NE(answer.response.Body().file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(answer.response.Body().length, 2);

  Response unsatisfiable(Run("GET", "/digits.txt", 0, {"Range: bytes=20-"}).Output());
  EXPECT_EQ(Undated(unsatisfiable),
            (std::vector<std::string>{"HTTP/1.1 416 Range Not Satisfiable", "Server: Velmar 1.0",
                                      "Connection: close", "Content-Range: bytes */10", "Content-length: 0"}));
}

TEST_F(FileResponse, RangesApplyOnlyWhereAGetWouldGetTheWholeFile) {
  const struct {
    const char* method;
    const char* url;
    LONG contentLength;
    std::vector<std::string> headers;
    const char* status;
    const char* body;
  } cases[] = {
      {"HEAD", "/digits.txt", 0, {"Range: bytes=2-5"}, "HTTP/1.1 200 OK", ""},
      {"POST", "/digits.txt", 3, {"Range: bytes=2-5"}, "HTTP/1.1 200 OK", "0123456789"},
      {"get", "/digits.txt", 0, {"Range: bytes=2-5"}, "HTTP/1.1 206 Partial Content", "2345"},
      {"GET", "/digits.txt", 0, {"Range: bytes=2-5", "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT"},
       "HTTP/1.1 304 Not Modified", ""},
      {"GET", "/digits.txt", 0, {"Range: bytes=20-", "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT"},
       "HTTP/1.1 304 Not Modified", ""},
      {"GET", "/.hidden.html", 0, {"Range: bytes=0-1"}, "HTTP/1.1 403 Forbidden", ""},
      {"GET", "/docs/", 0, {"Range: bytes=0-1"}, "HTTP/1.1 302 Redirection", ""},
      {"GET", "/empty.txt", 0, {"Range: bytes=0-"}, "HTTP/1.1 416 Range Not Satisfiable", ""},
      {"GET", "/empty.txt", 0, {"Range: bytes=-5"}, "HTTP/1.1 416 Range Not Satisfiable", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.url + " " + c.headers.back());
    Response response(Run(c.method, c.url, c.contentLength, c.headers).Output());
    EXPECT_EQ(response.Status(), c.status);
    EXPECT_EQ(response.body, c.body);
  }
  Response head(Run("HEAD", "/digits.txt", 0, {"Range: bytes=2-5"}).Output());
  EXPECT_EQ(head.Header("Content-length"), "10");
}

TEST_F(FileResponse, OnlyTheSitesOwnPagesAndTheUsersOwnNavigationAreServed) {
  const struct {
    std::vector<std::string> headers;
    const char* url;
    const char* status;
  } cases[] = {
      {{}, "/index.html", "HTTP/1.1 200 OK"},
      {{"Sec-Fetch-Site: none"}, "/index.html", "HTTP/1.1 200 OK"},
      {{"sec-fetch-site: same-origin "}, "/index.html", "HTTP/1.1 200 OK"},
      {{"Sec-Fetch-Site: same-site"}, "/index.html", "HTTP/1.1 403 Forbidden"},
      {{"Sec-Fetch-Site: cross-site"}, "/index.html", "HTTP/1.1 403 Forbidden"},
      {{"Sec-Fetch-Site: SAME-ORIGIN"}, "/index.html", "HTTP/1.1 403 Forbidden"},
      {{"Sec-Fetch-Site: same-origin, none"}, "/index.html", "HTTP/1.1 403 Forbidden"},
      {{"Sec-Fetch-Site:"}, "/index.html", "HTTP/1.1 403 Forbidden"},
      {{"Sec-Fetch-Site: \x01garbage"}, "/index.html", "HTTP/1.1 403 Forbidden"},
      // Refused before the target is looked at: the same answer for what
      // exists and what does not, or is hidden.
      {{"Sec-Fetch-Site: cross-site"}, "/missing.html", "HTTP/1.1 403 Forbidden"},
      {{"Sec-Fetch-Site: cross-site"}, "/docs/", "HTTP/1.1 403 Forbidden"},
      {{"Sec-Fetch-Site: cross-site"}, "/../index.html", "HTTP/1.1 403 Forbidden"},
      // Origin, which a WebSocket handshake carries without fetch metadata.
      {{"Origin: http://localhost:1049"}, "/index.html", "HTTP/1.1 200 OK"},
      {{"Origin: http://127.0.0.1:1049 "}, "/index.html", "HTTP/1.1 200 OK"},
      {{"Origin: http://[::1]:1049", "Sec-Fetch-Site: same-origin"}, "/index.html", "HTTP/1.1 200 OK"},
      {{"Origin: HTTP://LOCALHOST:1049"}, "/index.html", "HTTP/1.1 200 OK"},
      {{"Origin: null"}, "/index.html", "HTTP/1.1 403 Forbidden"},
      {{"Origin:"}, "/index.html", "HTTP/1.1 403 Forbidden"},
      {{"Origin: http://localhost:1050"}, "/index.html", "HTTP/1.1 403 Forbidden"},
      {{"Origin: http://localhost:01049"}, "/index.html", "HTTP/1.1 403 Forbidden"},
      {{"Origin: http://localhost"}, "/index.html", "HTTP/1.1 403 Forbidden"},
      {{"Origin: https://localhost:1049"}, "/index.html", "HTTP/1.1 403 Forbidden"},
      {{"Origin: http://localhost:1049.evil.example"}, "/index.html", "HTTP/1.1 403 Forbidden"},
      {{"Origin: http://evil.example"}, "/missing.html", "HTTP/1.1 403 Forbidden"},
      {{"Origin: http://evil.example", "Sec-Fetch-Site: same-origin"}, "/index.html", "HTTP/1.1 403 Forbidden"},
      // No WebSocket here, from any origin.
      {{"Upgrade: websocket", "Origin: http://localhost:1049"}, "/index.html", "HTTP/1.1 403 Forbidden"},
      {{"Upgrade: h2c, WebSocket/13"}, "/index.html", "HTTP/1.1 403 Forbidden"},
      {{"Upgrade: h2c"}, "/index.html", "HTTP/1.1 200 OK"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + (c.headers.empty() ? "(none)" : c.headers.front()));
    Response response(Run("GET", c.url, 0, c.headers).Output());
    EXPECT_EQ(response.Status(), c.status);
    if (std::string(c.status) != "HTTP/1.1 200 OK") {
      EXPECT_EQ(response.Names(), (std::vector<std::string>{"Server", "Date", "Connection", "Content-length"}));
      EXPECT_EQ(response.body, "");
    }
  }
}

TEST_F(FileResponse, OnlyFileAnswersCarryTheResourcePolicy) {
  const struct {
    const char* url;
    std::vector<std::string> headers;
    const char* policy;
  } cases[] = {
      {"/index.html", {}, "same-origin"},
      {"/digits.txt", {"Range: bytes=1-2"}, "same-origin"},
      {"/index.html", {"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT"}, "<none>"},
      {"/digits.txt", {"Range: bytes=20-"}, "<none>"},
      {"/missing.html", {}, "<none>"},
      {"/.hidden.html", {}, "<none>"},
      {"/docs/", {}, "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Response response(Run("GET", c.url, 0, c.headers).Output());
    EXPECT_EQ(response.Header("Cross-Origin-Resource-Policy"), c.policy);
  }
}

TEST_F(FileResponse, ATargetThatCannotBeOpenedIsUnavailable) {
  CRequestParser parser;
  FeedLines(parser, {"GET /vanished.html HTTP/1.1"});
  Target target;
  target.filePath = Wide(m_root / "vanished.html");
  target.attributes = FILE_ATTRIBUTE_NORMAL;
  CResponse response(m_server.site, m_server.host);
  response.ServeFile(*parser.Request(), target);
  EXPECT_EQ(Response(Output(response)).Status(), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(response.Body().file, INVALID_HANDLE_VALUE);
}

TEST_F(FileResponse, AnnouncesTheWholeSizeOfAHugeFileAndServesRangesBeyondFourGiB) {
  // A sparse file of 5 GiB with marks at 4 GiB and at its end: its low 32 bits
  // alone would announce 1 GiB, and a position cut to 32 bits would read zeros.
  const std::string path = m_root / "huge.bin";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  bool sized = ftruncate(fileno(file), 5368709120LL) == 0;
  sized = sized && pwrite(fileno(file), "wrap", 4, 4294967296LL) == 4 &&
          pwrite(fileno(file), "tail", 4, 5368709116LL) == 4;
  std::fclose(file);
  if (!sized) GTEST_SKIP() << "the temporary folder cannot hold a sparse file of 5 GiB";
  Response response(Run("HEAD", "/huge.bin").Output());
  EXPECT_EQ(response.Header("Content-length"), "5368709120");

  const struct {
    const char* range;
    const char* contentRange;
    const char* body;
  } cases[] = {
      {"bytes=-4", "bytes 5368709116-5368709119/5368709120", "tail"},
      {"bytes=5368709116-", "bytes 5368709116-5368709119/5368709120", "tail"},
      {"bytes=4294967296-4294967299", "bytes 4294967296-4294967299/5368709120", "wrap"},
      {"bytes=5368709120-", "bytes */5368709120", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    Response part(Run("GET", "/huge.bin", 0, {std::string("Range: ") + c.range}).Output());
    EXPECT_EQ(part.Header("Content-Range"), c.contentRange);
    EXPECT_EQ(part.Header("Content-length"), std::to_string(std::string(c.body).size()));
    EXPECT_EQ(part.body, c.body);
  }
}

TEST_F(FileResponse, LabelsFilesByTheExtensionOfTheWholePath) {
  const struct {
    const char* url;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/Upper.HTML", "text/html"},
      {"/page.nosuchext", "<none>"},
      {"/docs.old/README", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(Response(Run("HEAD", c.url).Output()).Header("Content-type"), c.type);
  }
}

// ---- content types from a registry of the test's own ----------------------------
//
// The registry view is built once per process, on first use, from the file that
// $VELMAR_REGISTRY names. These cases therefore run in a fresh child process
// (a death test in the style that re-executes the test binary), which sets the
// variable before anything in it reads the registry.

// Whether the Content-type texts for the file names are the expected ones
// ("<none>" for no line), with every difference on stderr.
bool ContentTypesAre(const std::string& registryText,
                     const std::vector<std::pair<std::string, std::string>>& expected) {
  TempFolder root;
  root.Write("velmar.reg", registryText);
  setenv("VELMAR_REGISTRY", (root / "velmar.reg").c_str(), 1);
  bool same = true;
  for (const auto& [name, type] : expected) {
    const CString path = Wide(root / name);
    CString found;
    const std::string got = LookupContentType(path, StoredCoding{nullptr, path.GetLength(), nullptr}, found)
                                ? Narrow(found)
                                : "<none>";
    const std::string& want = type;
    if (got != want) {
      std::fprintf(stderr, "%s: got [%s], want [%s]\n", name.c_str(), got.c_str(), want.c_str());
      same = false;
    }
  }
  std::fflush(stderr);
  return same;
}

[[noreturn]] void CheckContentTypes(const std::string& registryText,
                                    const std::vector<std::pair<std::string, std::string>>& expected) {
  std::_Exit(ContentTypesAre(registryText, expected) ? 0 : 1);
}

class RegistryContentType : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(RegistryContentType, HelpFilesWithAKeyButNoTypeGetTheirOwn) {
  EXPECT_EXIT(CheckContentTypes("Windows Registry Editor Version 5.00\r\n"
                                "\r\n"
                                "[HKEY_CLASSES_ROOT\\.chm]\r\n"
                                "\"Content Type\"=-\r\n"
                                "\r\n"
                                "[HKEY_CLASSES_ROOT\\.novalue]\r\n"
                                "\r\n"
                                "[HKEY_CLASSES_ROOT\\.blank]\r\n"
                                "\"Content Type\"=\"\"\r\n"
                                "\r\n"
                                "[HKEY_CLASSES_ROOT\\.html]\r\n"
                                "\"Content Type\"=\"text/x-test\"\r\n",
                                {{"guide.chm", "application/hh"},
                                 {"GUIDE.CHM", "application/hh"},
                                 {"file.novalue", "<none>"},
                                 {"file.blank", ""},
                                 {"page.html", "text/x-test"}}),
              testing::ExitedWithCode(0), "");
}

TEST_F(RegistryContentType, PageFilesGetTheWebsTypeWhereTheRegistryHasNoneOrPlainTextForScripts) {
  EXPECT_EXIT(CheckContentTypes("Windows Registry Editor Version 5.00\r\n"
                                "\r\n"
                                "[HKEY_CLASSES_ROOT\\.js]\r\n"
                                "\"Content Type\"=\"text/plain\"\r\n"
                                "\r\n"
                                "[HKEY_CLASSES_ROOT\\.css]\r\n"
                                "\"Content Type\"=\"Text/Plain\"\r\n"
                                "\r\n"
                                "[HKEY_CLASSES_ROOT\\.txt]\r\n"
                                "\"Content Type\"=\"text/plain\"\r\n"
                                "\r\n"
                                "[HKEY_CLASSES_ROOT\\.json]\r\n"
                                "\"Content Type\"=\"text/plain\"\r\n"
                                "\r\n"
                                "[HKEY_CLASSES_ROOT\\.mjs]\r\n"
                                "\"Content Type\"=\"application/x-own-script\"\r\n"
                                "\r\n"
                                "[-HKEY_CLASSES_ROOT\\.wasm]\r\n"
                                "\r\n"
                                "[HKEY_CLASSES_ROOT\\.svg]\r\n"
                                "\"Content Type\"=-\r\n"
                                "\r\n"
                                "[-HKEY_CLASSES_ROOT\\.png]\r\n",
                                {{"app.js", "text/javascript"},
                                 {"APP.JS", "text/javascript"},
                                 {"style.css", "text/css"},
                                 {"notes.txt", "text/plain"},
                                 {"data.json", "text/plain"},
                                 {"lib.mjs", "application/x-own-script"},
                                 {"code.wasm", "application/wasm"},
                                 {"logo.svg", "image/svg+xml"},
                                 {"photo.png", "<none>"}}),
              testing::ExitedWithCode(0), "");
}

// Around the room of the first read, and far beyond it, the type comes whole.
TEST_F(RegistryContentType, TypesOfAnyLengthComeWhole) {
  std::string registry = "Windows Registry Editor Version 5.00\r\n";
  std::vector<std::pair<std::string, std::string>> expected;
  for (const size_t length : {62, 63, 64, 65, 66, 300}) {
    const std::string extension = "len" + std::to_string(length);
    const std::string type = "application/" + std::string(length - 12, 'x');
    registry += "\r\n[HKEY_CLASSES_ROOT\\." + extension + "]\r\n\"Content Type\"=\"" + type + "\"\r\n";
    expected.push_back({"file." + extension, type});
  }
  EXPECT_EXIT(CheckContentTypes(registry, expected), testing::ExitedWithCode(0), "");
}

TEST_F(RegistryContentType, HelpFilesWithoutAKeyGetNoType) {
  EXPECT_EXIT(CheckContentTypes("Windows Registry Editor Version 5.00\r\n"
                                "\r\n"
                                "[-HKEY_CLASSES_ROOT\\.chm]\r\n",
                                {{"guide.chm", "<none>"}}),
              testing::ExitedWithCode(0), "");
}

}  // namespace

// The file a response gives back serves the next request for its path, and
// one changed meanwhile is answered as it is now, byte for byte.
TEST_F(FileResponse, AKeptFileServesTheNextRequestAndAChangedOneIsAnsweredAsItIsNow) {
  const std::string first = Run("GET", "/digits.txt").Output();
  m_response.reset();
  ASSERT_EQ(m_server.host.keptFiles.Count(), 1u) << "the body's file is given back";
  EXPECT_EQ(Undated(Response(Run("GET", "/digits.txt").Output())), Undated(Response(first)));
  EXPECT_EQ(m_server.host.keptFiles.Count(), 0u) << "the response holds the kept file";
  EXPECT_EQ(Response(Run("GET", "/digits.txt", 0, {"Range: bytes=4-"}).Output()).body, "456789")
      << "a kept file is read from the range's start";
  m_response.reset();

  m_root.Write("digits.txt", "0123");
  ASSERT_TRUE(m_root.Touch("digits.txt", kExample));
  const std::string changed = Run("GET", "/digits.txt").Output();
  EXPECT_EQ(Response(changed).Header("Content-length"), "4");
  EXPECT_EQ(Response(changed).body, "0123");
}

TEST_F(FileResponse, ShortOfDescriptorsTheFileIsUnavailable) {
  m_server.host.outOfDescriptors = true;
  const Response response(Run("GET", "/index.html").Output());
  EXPECT_EQ(response.Status(), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(m_response->Body().file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(m_server.host.opens, 1);
}
