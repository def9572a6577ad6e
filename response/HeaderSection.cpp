#include "response/HeaderSection.h"

#include "res/resource.h"

#include <charconv>

namespace {

// The digits of number in decimal, '-' before a negative one; returns their count.
int FormatDecimal(int64_t number, char (&digits)[24]) {
  return static_cast<int>(std::to_chars(digits, digits + sizeof digits, number).ptr - digits);
}

// Views made here, so that their lengths are known as the code is built.
constexpr CString::View kStatusStart = TEXT("HTTP/1.1 ");

}  // namespace


CString DecimalText(int64_t number) {
  char digits[24];
  const int n = FormatDecimal(number, digits);
  CString text;
  for (int i = 0; i < n; ++i) text += static_cast<WCHAR>(digits[i]);
  return text;
}

CHeaderSection::Decimal::Decimal(int64_t number) : count(FormatDecimal(number, digits)) {}

void CHeaderSection::WriteStatusLine(LONG code, View date) {
  static constexpr View kServer = TEXT("Server");
  static constexpr View kDate = TEXT("Date");
  // The server answers one request per connection and says so (RFC 9112,
  // 9.6): the client then closes once it has the response.
  static constexpr View kConnectionClose = TEXT("Connection: close\r\n");
  const View status = CString::TableEntry(static_cast<UINT>(code));
  const View server = CString::TableEntry(IDS_SERVER_NAME);
  if (server.empty()) {
    WritePieces(kStatusStart, status, kLineEnd, kDate, kNameEnd, date, kLineEnd, kConnectionClose);
    return;
  }
  WritePieces(kStatusStart, status, kLineEnd, kServer, kNameEnd, server, kLineEnd, kDate, kNameEnd, date, kLineEnd,
              kConnectionClose);
}

