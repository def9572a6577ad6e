// The text of one response's header section, kept as one text and the pieces
// it was written in: the connection appends the pieces one by one, its output
// grows per piece, and the output's final size sets the size of the pieces a
// file is sent in. The response owns it and fills it in answer order.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <vector>

class CHeaderSection {
 public:
  // A text the section copies: a literal, or a CString's Str() (all of it).
  using View = CString::View;

  // Room for a usual answer at once: a 200 with its headers makes about 40
  // pieces and 300 characters.
  CHeaderSection();

  // Writes "HTTP/1.1 " and the string table's text for code, which starts
  // with the code itself (empty for a code without an entry), then the Server
  // header from the string table (if it names one) and the Date header with
  // date.
  void WriteStatusLine(LONG code, View date);
  // Writes "name: value" and its line end.
  void WriteHeader(View name, View value);
  // Writes "name: number" in decimal and its line end.
  void WriteNumericHeader(View name, int64_t number);
  // The blank line that ends the section: the one place that writes it.
  void End();
  // Appends text as one piece of its own; the writes above are made of these.
  void WritePiece(View text);

  // The whole text, its pieces one after another; ASCII but for the
  // registry's and the site's texts.
  View Text() const { return m_text; }
  int PieceCount() const { return static_cast<int>(m_ends.size()); }
  // The piece at index (0 to PieceCount() - 1), within Text().
  View Piece(int index) const {
    const size_t end = static_cast<size_t>(m_ends[static_cast<size_t>(index)]);
    const size_t start = index > 0 ? static_cast<size_t>(m_ends[static_cast<size_t>(index) - 1]) : 0;
    return View(m_text.data() + start, end - start);
  }

 private:
  CString::Text m_text;
  // Where each piece ends in m_text.
  std::vector<int> m_ends;
};

// A number as the header section writes it: decimal, '-' before a negative one.
CString DecimalText(int64_t number);
