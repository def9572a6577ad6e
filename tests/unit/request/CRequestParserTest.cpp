#include "ConnectionFixture.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

using testing_support::FeedLines;
using testing_support::Narrow;

namespace {

// ---- the request line and header lines ---------------------------------------------

struct RequestLineCase {
  const char* line;
  const char16_t* method;
  const char16_t* url;
};

TEST(RequestLine, SplitsMethodAndUrlAtBlanksOnly) {
  const RequestLineCase cases[] = {
      {"GET /index.html HTTP/1.1", u"GET", u"/index.html"},
      {"GET /docs/a%20b.htm HTTP/1.0", u"GET", u"/docs/a b.htm"},
      {"GET /page.html?x=1&y=2 HTTP/1.1", u"GET", u"/page.html"},
      {"GET /a%3Fb HTTP/1.1", u"GET", u"/a?b"},
      {"GET /index.html", u"GET", u"/index.html"},
      {"GET /index.html\t", u"GET", u"/index.html"},
      {"GET", u"", u""},
      {" GET / HTTP/1.1", u"", u"GET"},
      {"GET   /x   HTTP/1.1", u"GET", u"/x"},
      {"GET\t/x HTTP/1.1", u"GET\t/x", u"HTTP/1.1"},
      {"get /a+b HTTP/1.1", u"get", u"/a+b"},
  };
  for (const RequestLineCase& c : cases) {
    SCOPED_TRACE(c.line);
    CRequestParser parser;
    EXPECT_EQ(FeedLines(parser, {c.line}), ParseResult::NeedMore);
    EXPECT_EQ(parser.Request()->m_method, c.method);
    EXPECT_EQ(parser.Request()->m_url, c.url) << Narrow(parser.Request()->m_url);
    EXPECT_EQ(parser.Phase(), ParsePhase::Headers);
  }
}

struct DecodeCase {
  const char* url;  // bytes as received
  std::u16string expected;
};

TEST(RequestLine, DecodesEscapesThenUtf8) {
  const DecodeCase cases[] = {
      {"/%41", u"/A"},
      {"/%u0041", u"/A"},
      {"/%u4E2D", u"/-"},  // only the low byte of a %u escape survives
      {"/%E4%B8%AD", u"/\u4E2D"},
      {"/%C3%A9", u"/\u00E9"},
      {"/\xC3\xA9", u"/\u00E9"},
      {"/a%4", u"/a4"},
      {"/a%", u"/a"},
      {"/x%u12", u"/x"},
      {"/x%u123", u"/x"},  // a %u escape needs five characters behind the '%'
      {"/x%u12345", u"/x45"},
      {"/a%u12/xyz", u"/a\x12yz"},  // the scan stops at '/', the escape still takes six characters
      {"/%4G.htm", u"/\x04.htm"},
      {"/a%00b", u"/a"},
      {"/a%u0100b", u"/a"},
      {"/a%FFb", u"/a\uFFFDb"},  // malformed UTF-8 does not fail the URL
      {"/%41%GG", u"/AA"},       // an escape that reads no number repeats the last value of its form
      {"/b%GGc", u"/b"},         // ... which is 0, ending the URL, when there was none
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.url);
    CRequestParser parser;
    FeedLines(parser, {std::string("GET ") + c.url + " HTTP/1.1"});
    EXPECT_EQ(parser.Request()->m_url.Str(), c.expected) << Narrow(parser.Request()->m_url);
  }
}

TEST(HeaderLines, AreFoundByNameWithoutRegardToCaseWithTheirValueLeftTrimmed) {
  CRequestParser parser;
  FeedLines(parser, {
                        "GET / HTTP/1.1",
                        "Content-Length: 42",
                        "X-Pair: a:b",
                        "X-Name : v",
                        "Accept:   text/html  ",
                        "X-Nbsp:\xA0value",
                        "Cookie: a",
                        "Cookie: b",
                        "No colon here",
                        ":v",
                        "X-\xC4: upper",
                    });
  const CRequest& request = *parser.Request();
  EXPECT_EQ(parser.Phase(), ParsePhase::Headers);
  EXPECT_EQ(request.m_headers.GetCount(), 8);

  struct Lookup {
    const char16_t* name;
    CString value;
  } lookups[] = {
      {u"content-length", u"42"},
      {u"CONTENT-LENGTH", u"42"},
      {u"X-Pair", u"a:b"},
      {u"X-Name", u""},
      {u"x-name ", u"v"},
      {u"Accept", u"text/html  "},
      {u"X-Nbsp", u"value"},
      {u"Cookie", u"b"},
      {u"", u"v"},
      {u"x-\u00C4", u"upper"},  // only ASCII letters are folded
      {u"x-\u00E4", u""},
      {u"Never-Sent", u""},
  };
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(Narrow(l.name));
    EXPECT_EQ(request.LookupHeader(l.name), l.value);
  }
}

TEST(HeaderLines, ACharacter0EndsTheSearchForTheSeparator) {
  using namespace std::string_literals;
  CRequestParser parser;
  FeedLines(parser, {"GET\0 /x HTTP/1.1"s, "X-Zero\0: hidden"s, "X-Late: a\0b"s});
  const CRequest& request = *parser.Request();
  EXPECT_EQ(request.m_method, u"");  // no blank before the 0: no method, no URL
  EXPECT_EQ(request.m_url, u"");
  EXPECT_EQ(request.m_headers.GetCount(), 1);
  EXPECT_EQ(request.LookupHeader(u"X-Zero"), u"");
  EXPECT_EQ(request.LookupHeader(u"X-Late"), CString(u"a\0b", 3));  // a value keeps its 0
}

TEST(HeaderLines, ManyLinesKeepTheLastOfEachName) {
  // More lines, and more text, than the record keeps in place; an early name
  // repeated late.
  const auto value = [](int i) { return "v" + std::to_string(i) + std::string(20, '.'); };
  std::vector<std::string> lines = {"GET / HTTP/1.1"};
  for (int i = 0; i < 40; ++i) lines.push_back("X-" + std::to_string(i) + ": " + value(i));
  lines.push_back("x-3: late");
  lines.push_back("X-39: later");
  CRequestParser parser;
  FeedLines(parser, lines);
  const CRequest& request = *parser.Request();
  EXPECT_EQ(request.m_headers.GetCount(), 40);
  EXPECT_EQ(Narrow(request.LookupHeader(u"X-0")), value(0));
  EXPECT_EQ(request.LookupHeader(u"X-3"), u"late");
  EXPECT_EQ(Narrow(request.LookupHeader(u"X-20")), value(20));
  EXPECT_EQ(Narrow(request.LookupHeader(u"X-38")), value(38));
  EXPECT_EQ(request.LookupHeader(u"X-39"), u"later");
  CString found;
  EXPECT_TRUE(request.m_headers.Lookup(u"x-3", found));
  EXPECT_EQ(found, u"late");
  EXPECT_FALSE(request.m_headers.Lookup(u"X-3", found));  // the exact lookup takes the lowered name
}

TEST(HeaderLines, NamesOfEveryLengthAreFound) {
  // Lookups first rule out the lengths no line has; the longest names share
  // one mark, so a long name asked for is still searched among them.
  const std::vector<size_t> lengths = {62, 63, 64, 200};
  std::vector<std::string> lines = {"GET / HTTP/1.1"};
  for (size_t n : lengths) lines.push_back(std::string(n, 'N') + ": " + std::to_string(n));
  CRequestParser parser;
  FeedLines(parser, lines);
  const CRequest& request = *parser.Request();
  for (size_t n : lengths) {
    CString found;
    EXPECT_TRUE(request.m_headers.Lookup(std::u16string(n, u'n'), found)) << n;
    EXPECT_EQ(Narrow(found), std::to_string(n));
    EXPECT_EQ(Narrow(request.LookupHeader(std::u16string(n, u'N').c_str())), std::to_string(n));
  }
  for (size_t n : {2, 65, 199, 201}) {
    CString found;
    EXPECT_FALSE(request.m_headers.Lookup(std::u16string(n, u'n'), found)) << n;
    EXPECT_EQ(request.LookupHeader(std::u16string(n, u'N').c_str()), u"") << n;
  }
}

// ---- whole requests, and the same bytes cut anywhere ------------------------------

// What the parser made of a request, comparable across ways of feeding it.
struct Parsed {
  ParseResult result = ParseResult::NeedMore;
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sorted
  std::string body;
  LONG contentLength = 0;

  bool operator==(const Parsed&) const = default;
};

// Feeds bytes in the pieces that cuts (ascending offsets) make, as receives
// would bring them, stopping where the parser is done.
Parsed ParseInPieces(const std::string& bytes, const std::vector<size_t>& cuts) {
  CRequestParser parser;
  EXPECT_TRUE(parser.Begin());
  Parsed parsed;
  size_t at = 0;
  for (size_t i = 0; i <= cuts.size() && parsed.result == ParseResult::NeedMore; ++i) {
    const size_t end = i < cuts.size() ? cuts[i] : bytes.size();
    parsed.result = parser.Feed(reinterpret_cast<const BYTE*>(bytes.data()) + at, static_cast<LONG>(end - at));
    EXPECT_LE(parser.HeaderBytes(), CRequestParser::kMaxHeaderSection + static_cast<LONG>(end - at));
    at = end;
  }
  const CRequest& request = *parser.Request();
  parsed.method = Narrow(request.m_method);
  parsed.url = Narrow(request.m_url);
  request.m_headers.ForEach(
      [&](const CString& name, const CString& value) { parsed.headers.emplace_back(Narrow(name), Narrow(value)); });
  std::sort(parsed.headers.begin(), parsed.headers.end());
  parsed.body.assign(reinterpret_cast<const char*>(request.m_body.GetData()),
                     static_cast<size_t>(request.m_body.GetSize()));
  parsed.contentLength = request.m_contentLength;
  return parsed;
}

std::string Filler(size_t n) { return std::string(n, 'f'); }

struct WholeCase {
  const char* name;
  std::string bytes;
  ParseResult result;
  const char* method;
  const char* url;
  const char* body;
  LONG contentLength;
};

// The header section is "GET / HTTP/1.1\r\n" (16 bytes), "X: " and its value
// (3 + n + 2) and the blank line (2): 23 bytes beside the value.
const WholeCase kWholeCases[] = {
    {"a plain GET", "GET /a.html HTTP/1.1\r\nHost: localhost\r\nAccept: */*\r\n\r\n", ParseResult::Complete,
     "GET", "/a.html", "", 0},
    {"line feeds alone end lines", "GET /a HTTP/1.1\nHost: x\n\n", ParseResult::Complete, "GET", "/a", "", 0},
    {"a carriage return inside a line is dropped", "GET /a\rb HTTP/1.1\r\n\r\n", ParseResult::Complete, "GET", "/ab",
     "", 0},
    {"carriage returns alone make the blank line", "GET /a HTTP/1.1\r\n\r\r\r\n", ParseResult::Complete, "GET", "/a",
     "", 0},
    {"an empty first line completes the request", "\r\nGET /a HTTP/1.1\r\n\r\n", ParseResult::Complete, "", "", "",
     0},
    {"no blank line yet", "GET /a HTTP/1.1\r\nHost: x\r\n", ParseResult::NeedMore, "GET", "/a", "", 0},
    {"a body of its declared length", "POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", ParseResult::Complete,
     "POST", "/a", "hello", 5},
    {"a body cut to its length", "POST /a HTTP/1.1\r\ncontent-LENGTH:  5xyz\r\n\r\nhello, and more",
     ParseResult::Complete, "POST", "/a", "hello", 5},
    {"a body still short", "POST /a HTTP/1.1\r\nContent-Length: 6\r\n\r\nhello", ParseResult::NeedMore, "POST",
     "/a", "hello", 6},
    {"a length of 0", "POST /a HTTP/1.1\r\nContent-Length: 0\r\n\r\n", ParseResult::Complete, "POST", "/a", "", 0},
    {"a negative length needs no body", "POST /a HTTP/1.1\r\nContent-Length: -3\r\n\r\nabc", ParseResult::Complete,
     "POST", "/a", "", -3},
    {"a length beyond 32 bits wraps", "POST /a HTTP/1.1\r\nContent-Length: 4294967298\r\n\r\nabc",
     ParseResult::Complete, "POST", "/a", "ab", 2},
    {"a length without digits", "POST /a HTTP/1.1\r\nContent-Length: x\r\n\r\nabc", ParseResult::Complete, "POST",
     "/a", "", 0},
    {"an empty length is no length", "POST /a HTTP/1.1\r\nContent-Length:\r\n\r\nabc", ParseResult::Complete, "POST",
     "/a", "", 0},
    {"a header section at its limit", "GET / HTTP/1.1\r\nX: " + Filler(65536 - 23) + "\r\n\r\n",
     ParseResult::Complete, "GET", "/", "", 0},
    {"a header section one byte over", "GET / HTTP/1.1\r\nX: " + Filler(65537 - 23) + "\r\n\r\n",
     ParseResult::Refused, nullptr, nullptr, nullptr, 0},
    {"one endless line", "GET / HTTP/1.1\r\nX: " + Filler(70000), ParseResult::Refused, nullptr, nullptr, nullptr, 0},
};

TEST(RequestParser, ReadsWholeRequests) {
  for (const WholeCase& c : kWholeCases) {
    SCOPED_TRACE(c.name);
    const Parsed parsed = ParseInPieces(c.bytes, {});
    EXPECT_EQ(parsed.result, c.result);
    if (c.method == nullptr) continue;
    EXPECT_EQ(parsed.method, c.method);
    EXPECT_EQ(parsed.url, c.url);
    EXPECT_EQ(parsed.body, c.body);
    EXPECT_EQ(parsed.contentLength, c.contentLength);
  }
}

TEST(RequestParser, ARequestCutAnywhereParsesAsTheWholeOne) {
  for (const WholeCase& c : kWholeCases) {
    SCOPED_TRACE(c.name);
    const Parsed whole = ParseInPieces(c.bytes, {});
    // A refused request may have read more lines before its refusal: only the
    // refusal itself has to be the same.
    const auto same = [&](const Parsed& parsed) {
      return c.result == ParseResult::Refused ? parsed.result == whole.result : parsed == whole;
    };
    // Every single cut, in the requests short enough for it.
    if (c.bytes.size() < 1000) {
      for (size_t cut = 1; cut < c.bytes.size(); ++cut) EXPECT_TRUE(same(ParseInPieces(c.bytes, {cut}))) << cut;
    }
    // Byte by byte, and in receives of the connection's size.
    std::vector<size_t> bytes, receives;
    for (size_t at = 1; at < c.bytes.size(); ++at) bytes.push_back(at);
    for (size_t at = 1024; at < c.bytes.size(); at += 1024) receives.push_back(at);
    EXPECT_TRUE(same(ParseInPieces(c.bytes, bytes))) << "byte by byte";
    EXPECT_TRUE(same(ParseInPieces(c.bytes, receives))) << "in receives of 1024";
  }
}

TEST(RequestParser, AHugeBodyIsCountedWholeButKeptBounded) {
  const int length = 300000;
  std::string body(length, 'b');
  for (size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>('a' + i % 26);
  const std::string request = "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + body;
  std::vector<size_t> receives;
  for (size_t at = 50000; at < request.size(); at += 50000) receives.push_back(at);
  const Parsed parsed = ParseInPieces(request, receives);
  EXPECT_EQ(parsed.result, ParseResult::Complete);
  EXPECT_TRUE(parsed.body == body.substr(0, CRequestParser::kMaxKeptBody)) << parsed.body.size();
  EXPECT_EQ(ParseInPieces(request.substr(0, request.size() - 1), receives).result, ParseResult::NeedMore);
}

}  // namespace
