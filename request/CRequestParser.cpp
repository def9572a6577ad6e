#include "request/CRequestParser.h"

#include "request/CRequest.h"
#include "request/UrlDecoding.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

CRequestParser::~CRequestParser() {
  if (m_request != nullptr) m_request->Release();
}

BOOL CRequestParser::Begin() {
  if (m_request == nullptr) m_request = new (std::nothrow) CRequest();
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
  if (m_phase == ParsePhase::RequestLine) {
    int blank = m_line.Find(u' ');
    if (blank >= 0) {
      m_request->m_method = m_line.Left(blank);
      CString rest = m_line.Mid(blank + 1);
      rest.TrimLeft();
      CString url;
      int versionBlank = rest.Find(u' ');
      if (versionBlank >= 0) {
        url = rest.Left(versionBlank);
      } else {
        url = rest;
        url.TrimRight();
      }
      // The query goes before decoding, so that an escaped '?' stays in the path.
      int query = url.Find(u'?');
      if (query >= 0) url = url.Left(query);
      m_request->m_url = DecodeUtf8(DecodeUrl(url));
    }
    m_phase = ParsePhase::Headers;
  } else if (m_phase == ParsePhase::Headers) {
    int colon = m_line.Find(u':');
    if (colon >= 0) {
      CString name = m_line.Left(colon);
      name.MakeLower();
      int start = colon + 1;
      while (start < m_line.GetLength() && CString::IsWhiteSpace(m_line[start])) ++start;
      m_request->m_headers.SetAt(std::move(name), m_line.Mid(start));
    }
  }
  m_line.Empty();
}

BOOL CRequestParser::ReadContentLength() {
  const CString& value = m_request->LookupHeader(TEXT("Content-Length"));
  if (value.IsEmpty()) return FALSE;
  int i = 0;
  while (i < value.GetLength() && CString::IsWhiteSpace(value[i])) ++i;
  bool negative = false;
  if (i < value.GetLength() && (value[i] == u'+' || value[i] == u'-')) negative = value[i++] == u'-';
  // 32-bit arithmetic without a range check: larger values wrap.
  uint32_t number = 0;
  for (; i < value.GetLength() && value[i] >= u'0' && value[i] <= u'9'; ++i) number = number * 10 + (value[i] - u'0');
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
