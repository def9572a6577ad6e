#include "response/HeaderSection.h"

#include "res/resource.h"

#include <charconv>

namespace {

// The digits of number in decimal, '-' before a negative one; returns their count.
int FormatDecimal(int64_t number, char (&digits)[24]) {
  return static_cast<int>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits);
}

}  // namespace

CHeaderSection::CHeaderSection() {
  m_text.reserve(512);
  m_ends.reserve(48);
}

// Every step below is its own piece (see the header).

void CHeaderSection::WritePiece(View text) {
  m_text.append(text);
  m_ends.push_back(static_cast<int>(m_text.size()));
}

void CHeaderSection::WriteHeader(View name, View value) {
  WritePiece(name);
  WritePiece(TEXT(": "));
  WritePiece(value);
  WritePiece(TEXT("\r\n"));
}

CString DecimalText(int64_t number) {
  char digits[24];
  const int n = FormatDecimal(number, digits);
  CString text;
  for (int i = 0; i < n; ++i) text += static_cast<WCHAR>(digits[i]);
  return text;
}

void CHeaderSection::WriteNumericHeader(View name, int64_t number) {
  char digits[24];
  const int n = FormatDecimal(number, digits);
  WCHAR wide[24];
  for (int i = 0; i < n; ++i) wide[i] = static_cast<WCHAR>(digits[i]);
  WriteHeader(name, View(wide, static_cast<size_t>(n)));
}

void CHeaderSection::WriteStatusLine(LONG code, View date) {
  WritePiece(TEXT("HTTP/1.1 "));
  WritePiece(CString::TableEntry(static_cast<UINT>(code)));
  WritePiece(TEXT("\r\n"));
  const View server = CString::TableEntry(IDS_SERVER_NAME);
  if (!server.empty()) WriteHeader(TEXT("Server"), server);
  WriteHeader(TEXT("Date"), date);
}

void CHeaderSection::End() { WritePiece(TEXT("\r\n")); }
