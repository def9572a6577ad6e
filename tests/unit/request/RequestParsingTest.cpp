#include "ConnectionFixture.h"

#include <string>

using testing_support::Narrow;
using testing_support::TestConnection;

namespace {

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
    TestConnection connection;
    connection.Receive({c.line});
    EXPECT_EQ(connection.Request().m_method, c.method);
    EXPECT_EQ(connection.Request().m_url, c.url) << Narrow(connection.Request().m_url);
    EXPECT_EQ(connection.socket.m_phase, PhaseHeaders);
    EXPECT_TRUE(connection.socket.m_line.IsEmpty());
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
    TestConnection connection;
    connection.Receive({std::string("GET ") + c.url + " HTTP/1.1"});
    EXPECT_EQ(connection.Request().m_url.Str(), c.expected) << Narrow(connection.Request().m_url);
  }
}

TEST(RequestLine, FirstStageKeepsWholeCharactersAndZeros) {
  EXPECT_EQ(CRequestSocket::DecodeUrl(u"/%u4E2D").Str(), u"/\u4E2D");
  EXPECT_EQ(CRequestSocket::DecodeUrl(u"/a%00b").Str(), std::u16string(u"/a\0b", 4));
}

TEST(HeaderLines, FillTheMapByLoweredNameAndLeftTrimmedValue) {
  TestConnection connection;
  connection.Receive({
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
  const CRequest& request = connection.Request();
  EXPECT_EQ(connection.socket.m_phase, PhaseHeaders);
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

TEST(RequestRecord, IsCreatedByNameAndDeletesItselfAtTheLastRelease) {
  const CRuntimeClass* cls = CRuntimeClass::FromName("CRequest");
  ASSERT_NE(cls, nullptr);
  CObject* object = cls->CreateObject();
  ASSERT_NE(object, nullptr);
  ASSERT_TRUE(object->IsKindOf(&CRequest::classCRequest));
  EXPECT_EQ(object->GetRuntimeClass(), &CRequest::classCRequest);

  CRequest* request = static_cast<CRequest*>(object);
  EXPECT_EQ(request->m_refs, 1);
  EXPECT_EQ(request->m_contentLength, 0);
  EXPECT_EQ(request->m_attributes, 0u);
  EXPECT_EQ(request->m_status, 0);
  EXPECT_TRUE(request->m_body.IsEmpty());
  request->m_refs = 2;
  EXPECT_EQ(request->Release(), 1);
  EXPECT_EQ(request->Release(), 0);  // deleted here; a leak or double free shows under the sanitizers
}

}  // namespace
