#include "conn/CRequestSocket.h"
#include "conn/ServerSettings.h"
#include "request/CRequest.h"
#include "request/HttpDate.h"
#include "request/HttpDateClock.h"
#include "res/resource.h"

#include <string>

// Every step below is its own append: the output buffer grows per append, and
// its final size sets the size of the pieces a file is sent in.

LONG CRequestSocket::WriteHeader(const CString& name, const CString& value) {
  AppendToOutput(name);
  AppendToOutput(TEXT(": "));
  AppendToOutput(value);
  return AppendToOutput(TEXT("\r\n"));
}

CString DecimalText(int64_t number) {
  CString digits;
  for (char c : std::to_string(number)) digits += static_cast<WCHAR>(c);
  return digits;
}

LONG CRequestSocket::WriteNumericHeader(const CString& name, int64_t number) {
  AppendToOutput(name);
  AppendToOutput(TEXT(": "));
  AppendToOutput(DecimalText(number));
  return AppendToOutput(TEXT("\r\n"));
}

LONG CRequestSocket::WriteStatusText(const CString& text) {
  AppendToOutput(TEXT("HTTP/1.1 "));
  AppendToOutput(text);
  AppendToOutput(TEXT("\r\n"));
  CString server;
  if (server.LoadString(IDS_SERVER_NAME) && !server.IsEmpty()) WriteHeader(TEXT("Server"), server);
  return WriteHeader(TEXT("Date"), m_server != nullptr ? m_server->DateClock().Now() : FormatHttpDate());
}

LONG CRequestSocket::WriteStatus(LONG code) {
  // The table's text starts with the code itself; a code without an entry
  // gives an empty status text and is still recorded.
  CString text;
  text.LoadString(static_cast<UINT>(code));
  m_request->m_status = code;
  return WriteStatusText(text);
}

LONG CRequestSocket::SendBareStatus(LONG code) {
  WriteStatus(code);
  return AppendToOutput(TEXT("\r\n"));
}

void CRequestSocket::WriteSiteHeaders() {
  if (m_server == nullptr) return;
  for (const SiteHeader& header : m_server->SiteHeaders()) WriteHeader(header.name, header.value);
}

void CRequestSocket::WriteBuiltInHeader(const CString& name, const CString& value) {
  if (m_server != nullptr)
    for (const SiteHeader& header : m_server->SiteHeaders())
      if (header.name.CompareNoCase(name) == 0) return;
  WriteHeader(name, value);
}
