// The request parser alone, fed byte by byte: whatever the bytes, the record
// keeps its invariants, and it reads the same request as when the bytes come
// in receives of the connection's size.
//
// Input: the bytes the client sends.
#include "FuzzSupport.h"

#include "request/CRequest.h"
#include "request/CRequestParser.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr size_t kReceiveSize = 1024;

// The parser after feeding data in pieces of at most piece bytes, stopping
// where it is done; checks what must hold after every piece.
ParseResult Feed(CRequestParser& parser, const uint8_t* data, size_t size, size_t piece) {
  if (!parser.Begin()) fuzz::Fail("a request record");
  ParseResult result = ParseResult::NeedMore;
  for (size_t at = 0; at < size && result == ParseResult::NeedMore; at += piece) {
    const LONG n = static_cast<LONG>(std::min(piece, size - at));
    result = parser.Feed(data + at, n);
    fuzz::Check((result == ParseResult::NeedMore) == (parser.Phase() != ParsePhase::Done),
                "the phase is Done exactly when the request is complete or refused");
    if (result != ParseResult::Refused)
      fuzz::Check(parser.HeaderBytes() <= CRequestParser::kMaxHeaderSection, "header section within its limit");
    fuzz::Check(parser.Request()->m_body.GetSize() <= CRequestParser::kMaxKeptBody, "kept body within its limit");
  }
  return result;
}

struct Read {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  LONG contentLength;
  bool operator==(const Read&) const = default;
};

Read ReadOf(const CRequest& r) {
  Read read{fuzz::Show(r.m_method), fuzz::Show(r.m_url), {}, {}, r.m_contentLength};
  r.m_headers.ForEach([&](const CString& key, const CString& value) {
    for (int i = 0; i < key.GetLength(); ++i)
      if (key[i] >= u'A' && key[i] <= u'Z') fuzz::Fail("no capital letter in a header key", fuzz::Show(key));
    read.headers.emplace_back(fuzz::Show(key), fuzz::Show(value));
  });
  std::sort(read.headers.begin(), read.headers.end());
  for (int i = 0; i < r.m_url.GetLength(); ++i)
    if (r.m_url[i] == 0) fuzz::Fail("no character 0 in m_url");
  read.body.assign(reinterpret_cast<const char*>(r.m_body.GetData()), static_cast<size_t>(r.m_body.GetSize()));
  if (r.m_contentLength >= 0)
    fuzz::Check(r.m_body.GetSize() <= r.m_contentLength, "no more body kept than declared");
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CRequestParser byByte;
  const ParseResult result = Feed(byByte, data, size, 1);
  CRequestParser inReceives;
  fuzz::Check(Feed(inReceives, data, size, kReceiveSize) == result, "the same outcome however the bytes are cut");
  // A refusal may come after more lines in larger receives: only its outcome
  // has to be the same.
  const Read read = ReadOf(*byByte.Request());
  if (result != ParseResult::Refused)
    fuzz::Check(ReadOf(*inReceives.Request()) == read, "the same request however the bytes are cut",
                read.method + " " + read.url);
  return 0;
}
