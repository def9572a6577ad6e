#include "response/HeaderSection.h"

#include "res/resource.h"

#include <string>

// Every step below is its own piece (see the header).

void CHeaderSection::WriteHeader(const CString& name, const CString& value) {
  m_pieces.push_back(name);
  m_pieces.push_back(TEXT(": "));
  m_pieces.push_back(value);
  m_pieces.push_back(TEXT("\r\n"));
}

CString DecimalText(int64_t number) {
  CString digits;
  for (char c : std::to_string(number)) digits += static_cast<WCHAR>(c);
  return digits;
}

void CHeaderSection::WriteNumericHeader(const CString& name, int64_t number) {
  WriteHeader(name, DecimalText(number));
}

void CHeaderSection::WriteStatusLine(const CString& text, const CString& date) {
  m_pieces.push_back(TEXT("HTTP/1.1 "));
  m_pieces.push_back(text);
  m_pieces.push_back(TEXT("\r\n"));
  CString server;
  if (server.LoadString(IDS_SERVER_NAME) && !server.IsEmpty()) WriteHeader(TEXT("Server"), server);
  WriteHeader(TEXT("Date"), date);
}

void CHeaderSection::End() { m_pieces.push_back(TEXT("\r\n")); }
