#include "request/CRequestParser.h"

#include "request/CRequest.h"
#include "request/UrlDecoding.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Where ch first stands in text; npos when absent. The search stops at a
// character 0, as the string's own searches do: a line rarely has one, so it
// is looked for only before ch.
size_t FindInLine(ReceivedText text, char ch) {
  const void* found = std::memchr(text.data(), ch, text.size());
  if (found == nullptr) return ReceivedText::npos;
  const size_t at = static_cast<size_t>(static_cast<const char*>(found) - text.data());
  return std::memchr(text.data(), 0, at) == nullptr ? at : ReceivedText::npos;
}

constexpr CString::View kContentLength = TEXT("content-length");

bool IsWhiteSpace(char byte) { return CString::IsWhiteSpace(CharOf(byte)); }

// Appends bytes to text without their carriage returns.
void AppendWithoutReturns(std::string& text, const BYTE* bytes, LONG count) {
  for (LONG i = 0; i < count; ++i)
    if (bytes[i] != '\r') text += static_cast<char>(bytes[i]);
}

}  // namespace

CRequestParser::~CRequestParser() = default;

BOOL CRequestParser::Begin() {
  // Null when memory runs out, so that the connection can refuse the request
  // instead of failing outright.
  if (m_request == nullptr) m_request.reset(new (std::nothrow) CRequest());
  return m_request != nullptr ? TRUE : FALSE;
}

ParseResult CRequestParser::Feed(const BYTE* bytes, LONG count) {
  LONG position = 0;
  if (m_phase == ParsePhase::RequestLine || m_phase == ParsePhase::Headers) {
    ReceivedText line;
    while (NextLine(bytes, count, position, line)) {
      if (line.empty()) {
        m_phase = ParsePhase::Body;
        break;
      }
      HandleLine(line);
    }
    m_headerBytes += position;
    if (m_headerBytes > kMaxHeaderSection) {
      m_phase = ParsePhase::Done;
      m_cut.clear();
      return ParseResult::Refused;
    }
    if (m_phase == ParsePhase::Body) {
      // The body begins right behind the blank line, in the same bytes.
      if (ReadContentLength())
        CollectBody(bytes + position, count - position);
      else
        m_phase = ParsePhase::Done;
    }
  } else if (m_phase == ParsePhase::Body) {
    CollectBody(bytes, count);
  }
  return m_phase == ParsePhase::Done ? ParseResult::Complete : ParseResult::NeedMore;
}

BOOL CRequestParser::NextLine(const BYTE* bytes, LONG count, LONG& position, ReceivedText& line) {
  const LONG first = position;
  const void* feed = std::memchr(bytes + first, '\n', static_cast<size_t>(count - first));
  if (feed == nullptr) {
    AppendWithoutReturns(m_cut, bytes + first, count - first);
    position = count;
    return FALSE;
  }
  const LONG end = static_cast<LONG>(static_cast<const BYTE*>(feed) - bytes);
  position = end + 1;
  // Most lines come whole and end in their one carriage return.
  const LONG last = end > first && bytes[end - 1] == '\r' ? end - 1 : end;
  if (m_cut.empty() && std::memchr(bytes + first, '\r', static_cast<size_t>(last - first)) == nullptr) {
    line = ReceivedText(reinterpret_cast<const char*>(bytes + first), static_cast<size_t>(last - first));
    return TRUE;
  }
  AppendWithoutReturns(m_cut, bytes + first, end - first);
  line = m_cut;
  return TRUE;
}

void CRequestParser::HandleLine(ReceivedText line) {
  // The parts are found in place; only what the record keeps is copied.
  if (m_phase == ParsePhase::RequestLine) {
    const size_t blank = FindInLine(line, ' ');
    if (blank != ReceivedText::npos) {
      m_request->m_method = CString(Widened(line.substr(0, blank)));
      ReceivedText rest = line.substr(blank + 1);
      while (!rest.empty() && IsWhiteSpace(rest.front())) rest.remove_prefix(1);
      const size_t versionBlank = FindInLine(rest, ' ');
      ReceivedText url = rest.substr(0, versionBlank);
      if (versionBlank == ReceivedText::npos)
        while (!url.empty() && IsWhiteSpace(url.back())) url.remove_suffix(1);
      // The query goes before decoding, so that an escaped '?' stays in the path.
      url = url.substr(0, FindInLine(url, '?'));
      m_request->m_url = DecodeRequestUrl(CString(Widened(url)));
    }
    m_phase = ParsePhase::Headers;
  } else if (m_phase == ParsePhase::Headers) {
    const size_t colon = FindInLine(line, ':');
    if (colon != ReceivedText::npos) {
      size_t start = colon + 1;
      while (start < line.size() && IsWhiteSpace(line[start])) ++start;
      m_request->m_headers.Add(line, colon, start);
    }
  }
  m_cut.clear();
}

BOOL CRequestParser::ReadContentLength() {
  ReceivedText value;
  if (!m_request->m_headers.Find(kContentLength, value) || value.empty()) return FALSE;
  size_t i = 0;
  while (i < value.size() && IsWhiteSpace(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  // 32-bit arithmetic without a range check: larger values wrap.
  uint32_t number = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) number = number * 10 + (value[i] - '0');
  if (negative) number = 0u - number;
  m_request->m_contentLength = static_cast<LONG>(number);
  return TRUE;
}

void CRequestParser::CollectBody(const BYTE* bytes, LONG count) {
  m_bodyReceived += count;
  // The body is counted whole but kept only up to the limit, so memory stays
  // bounded whatever length the client declares.
  LONG keep = std::min(m_request->m_contentLength, static_cast<LONG>(kMaxKeptBody)) - m_request->m_body.GetSize();
  if (keep > 0) m_request->m_body.Append(bytes, std::min(keep, count));
  if (m_bodyReceived >= m_request->m_contentLength) {
    if (m_request->m_body.GetSize() > m_request->m_contentLength) m_request->m_body.SetSize(m_request->m_contentLength);
    m_phase = ParsePhase::Done;
  }
}
