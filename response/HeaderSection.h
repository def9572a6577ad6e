// The text of one response's header section, kept as the pieces it was
// written in: the connection appends them one by one, its output grows per
// piece, and the output's final size sets the size of the pieces a file is
// sent in. The response owns it and fills it in answer order.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <vector>

class CHeaderSection {
 public:
  // Room for the pieces of a usual answer at once: a 200 with its headers
  // makes about 40.
  CHeaderSection() { m_pieces.reserve(48); }

  // Writes "HTTP/1.1 " and the status text, then the Server header from the
  // string table (if it names one) and the Date header with date.
  void WriteStatusLine(const CString& text, const CString& date);
  // Writes "name: value" and its line end.
  void WriteHeader(const CString& name, const CString& value);
  // Writes "name: number" in decimal and its line end.
  void WriteNumericHeader(const CString& name, int64_t number);
  // The blank line that ends the section: the one place that writes it.
  void End();

  // The pieces in order; what they make is ASCII but for the registry's and
  // the site's texts.
  const std::vector<CString>& Pieces() const { return m_pieces; }

 private:
  std::vector<CString> m_pieces;
};

// A number as the header section writes it: decimal, '-' before a negative one.
CString DecimalText(int64_t number);
