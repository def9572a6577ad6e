#include "request/UrlDecoding.h"

#include "platform/WinApi.h"

#include <string>

CString DecodeUrl(LPCWSTR text) {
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

CString DecodeUtf8(const CString& text) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(text.GetLength()));
  for (int i = 0; i < text.GetLength(); ++i) {
    char byte = static_cast<char>(text[i] & 0xFF);
    if (byte == 0) break;
    bytes += byte;
  }
  // Converted straight into the result, which then ends at its first 0.
  int room = static_cast<int>(bytes.size()) + 1;
  CString wide;
  int written = MultiByteToWideChar(CP_UTF8, 0, bytes.c_str(), -1, wide.GetBuffer(room), room);
  if (written <= 0) return CString();
  wide.ReleaseBuffer();
  return wide;
}

CString DecodeRequestUrl(CString url) {
  for (const WCHAR c : url.Str())
    if (c == 0 || c >= 0x80 || c == u'%') return DecodeUtf8(DecodeUrl(url));
  return url;
}
