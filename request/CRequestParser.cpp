#include "request/CRequestParser.h"

#include "request/CRequest.h"
#include "request/UrlDecoding.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

using View = CString::View;

// Where ch first stands in text; npos when absent. The search stops at a
// character 0, as the string's own searches do.
size_t FindInLine(View text, WCHAR ch) {
  for (size_t i = 0; i < text.size() && text[i] != 0; ++i)
    if (text[i] == ch) return i;
  return View::npos;
}

}  // namespace

CRequestParser::~CRequestParser() {
  if (m_request != nullptr) m_request->Release();
}

BOOL CRequestParser::Begin() {
  if (m_request == nullptr) {
    m_request = new (std::nothrow) CRequest();
    // Room for a browser's usual line at once, where growing with each
    // longer line took a block per step.
    m_line.Preallocate(256);
  }
  return m_request != nullptr ? TRUE : FALSE;
}

ParseResult CRequestParser::Feed(const BYTE* bytes, LONG count) {
  LONG position = 0;
  if (m_phase == ParsePhase::RequestLine || m_phase == ParsePhase::Headers) {
    while (ExtractLine(bytes, count, position)) {
      if (m_line.IsEmpty()) {
        m_phase = ParsePhase::Body;
        break;
      }
      HandleLine();
    }
    m_headerBytes += position;
    if (m_headerBytes > kMaxHeaderSection) {
      m_phase = ParsePhase::Done;
      m_line.Empty();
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

BOOL CRequestParser::ExtractLine(const BYTE* bytes, LONG count, LONG& position) {
  // Taken a run at a time, up to the next line feed or the end of the bytes.
  const void* feed = std::memchr(bytes + position, '\n', static_cast<size_t>(count - position));
  LONG end = feed != nullptr ? static_cast<LONG>(static_cast<const BYTE*>(feed) - bytes) : count;
  const int kept = m_line.GetLength();
  WCHAR* out = m_line.GetBuffer(kept + (end - position)) + kept;
  int added = 0;
  // Most runs end in the line's one carriage return: then the rest widens
  // in one plain pass.
  LONG last = end > position && bytes[end - 1] == '\r' ? end - 1 : end;
  if (std::memchr(bytes + position, '\r', static_cast<size_t>(last - position)) == nullptr) {
    for (LONG i = position; i < last; ++i) out[added++] = static_cast<WCHAR>(bytes[i]);
  } else {
    for (LONG i = position; i < end; ++i)
      if (bytes[i] != '\r') out[added++] = static_cast<WCHAR>(bytes[i]);
  }
  m_line.ReleaseBuffer(kept + added);
  position = feed != nullptr ? end + 1 : count;
  return feed != nullptr ? TRUE : FALSE;
}

void CRequestParser::HandleLine() {
  // The parts are found in place; only what the record keeps is copied.
  const View line = m_line.Str();
  if (m_phase == ParsePhase::RequestLine) {
    const size_t blank = FindInLine(line, u' ');
    if (blank != View::npos) {
      m_request->m_method = CString(line.data(), static_cast<int>(blank));
      View rest = line.substr(blank + 1);
      while (!rest.empty() && CString::IsWhiteSpace(rest.front())) rest.remove_prefix(1);
      const size_t versionBlank = FindInLine(rest, u' ');
      View url = rest.substr(0, versionBlank);
      if (versionBlank == View::npos)
        while (!url.empty() && CString::IsWhiteSpace(url.back())) url.remove_suffix(1);
      // The query goes before decoding, so that an escaped '?' stays in the path.
      url = url.substr(0, FindInLine(url, u'?'));
      m_request->m_url = DecodeRequestUrl(url);
    }
    m_phase = ParsePhase::Headers;
  } else if (m_phase == ParsePhase::Headers) {
    const size_t colon = FindInLine(line, u':');
    if (colon != View::npos) {
      size_t start = colon + 1;
      while (start < line.size() && CString::IsWhiteSpace(line[start])) ++start;
      m_request->m_headers.Add(line.substr(0, colon), line.substr(start));
    }
  }
  m_line.Empty();
}

BOOL CRequestParser::ReadContentLength() {
  View value;
  if (!m_request->m_headers.Find(TEXT("content-length"), value) || value.empty()) return FALSE;
  size_t i = 0;
  while (i < value.size() && CString::IsWhiteSpace(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == u'+' || value[i] == u'-')) negative = value[i++] == u'-';
  // 32-bit arithmetic without a range check: larger values wrap.
  uint32_t number = 0;
  for (; i < value.size() && value[i] >= u'0' && value[i] <= u'9'; ++i) number = number * 10 + (value[i] - u'0');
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
