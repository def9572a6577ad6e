#include "conn/CRequestSocket.h"
#include "platform/WinApi.h"
#include "request/CRequest.h"

#include <string>
#include <utility>

namespace {

// The second decoding stage: every character's low byte, up to the first 0
// byte, read as UTF-8. Malformed sequences come out as U+FFFD; only a failed
// conversion gives empty text.
CString DecodeUtf8(const CString& text) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(text.GetLength()));
  for (int i = 0; i < text.GetLength(); ++i) {
    char byte = static_cast<char>(text[i] & 0xFF);
    if (byte == 0) break;
    bytes += byte;
  }
  int room = static_cast<int>(bytes.size()) + 1;
  CString::Text wide(static_cast<size_t>(room), WCHAR(0));
  int written = MultiByteToWideChar(CP_UTF8, 0, bytes.c_str(), -1, wide.data(), room);
  if (written <= 0) return CString();
  return CString(wide.c_str());
}

}  // namespace

void CRequestSocket::HandleLine() {
  if (m_phase == PhaseRequestLine) {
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
    m_phase = PhaseHeaders;
  } else if (m_phase == PhaseHeaders) {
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

CString CRequestSocket::DecodeUrl(LPCWSTR text) {
  int n = 0;
  while (text[n] != 0) ++n;

  // An escape whose scan reads no number repeats the last value its form read;
  // before any, that is 0, which ends the URL in the second stage.
  UINT wideValue = 0;
  UINT byteValue = 0;
  CString result;
  result.Preallocate(n);
  int i = 0;
  while (i < n) {
    if (text[i] != u'%') {
      result += text[i];
      ++i;
    } else if (i >= n - 2) {
      ++i;
    } else if (text[i + 1] == u'u' || text[i + 1] == u'U') {
      if (i < n - 5) {
        ScanHex(text + i + 2, 4, &wideValue);
        result += static_cast<WCHAR>(wideValue & 0xFFFF);
      }
      i += 6;
    } else {
      ScanHex(text + i + 1, 2, &byteValue);
      result += static_cast<WCHAR>(byteValue & 0xFFFF);
      i += 3;
    }
  }
  return result;
}
