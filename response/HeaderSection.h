// The text of one response's header section, kept as one text and the pieces
// it was written in: the connection appends the pieces one by one, its output
// grows per piece, and the output's final size sets the size of the pieces a
// file is sent in. The response owns it and fills it in answer order.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class CHeaderSection {
 public:
  // A text the section copies: a literal, or a CString's Str() (all of it).
  using View = CString::View;

  // Writes "HTTP/1.1 " and the string table's text for code, which starts
  // with the code itself (empty for a code without an entry), then the Server
  // header from the string table (if it names one) and the Date header with
  // date.
  void WriteStatusLine(LONG code, View date);
  // Writes "name: value" and its line end. These two are written here, so
  // that a name's length known where they are called reaches its copy.
  void WriteHeader(View name, View value) { WritePieces(name, kNameEnd, value, kLineEnd); }
  // Writes "name: number" in decimal and its line end.
  void WriteNumericHeader(View name, int64_t number) { WritePieces(name, kNameEnd, Decimal(number), kLineEnd); }
  // The blank line that ends the section: the one place that writes it.
  void End() { WritePiece(kLineEnd); }
  // Appends text as one piece of its own; the writes above are made of these.
  void WritePiece(View text) { WritePieces(text); }
  // Appends each text (a View; within the section, a Decimal too) as one
  // piece of its own, in order, with one check for room: the same as a
  // WritePiece for each. Written here, with each text a parameter of its own,
  // so that the texts whose lengths are known where it is called are copied
  // without a call.
  template <typename... Texts>
  void WritePieces(Texts... texts) {
    const size_t total = (size_t{0} + ... + texts.size());
    Cursor at{m_text.Extend(total), m_ends.Extend(sizeof...(texts)), static_cast<int>(m_text.Size() - total)};
    (at.Copy(texts), ...);
  }

  // The whole text, its pieces one after another; ASCII but for the
  // registry's and the site's texts.
  View Text() const { return View(m_text.Data(), m_text.Size()); }
  int PieceCount() const { return static_cast<int>(m_ends.Size()); }
  // The piece at index (0 to PieceCount() - 1), within Text().
  View Piece(int index) const {
    const int* ends = m_ends.Data();
    const size_t end = static_cast<size_t>(ends[index]);
    const size_t start = index > 0 ? static_cast<size_t>(ends[index - 1]) : 0;
    return View(m_text.Data() + start, end - start);
  }

 private:
  static constexpr View kNameEnd = TEXT(": ");
  static constexpr View kLineEnd = TEXT("\r\n");

  // A number's decimal digits, '-' before a negative one, widened as they
  // are copied.
  struct Decimal {
    explicit Decimal(int64_t number);
    size_t size() const { return static_cast<size_t>(count); }
    char digits[24];
    int count;
  };

  // Where WritePieces copies the next text to, and where that piece ends.
  struct Cursor {
    WCHAR* out;
    int* ends;
    int end;
    void Copy(View text) {
      // An empty text may have no characters to point at.
      if (!text.empty()) std::memcpy(out, text.data(), text.size() * sizeof(WCHAR));
      Advance(text.size());
    }
    void Copy(const Decimal& number) {
      for (int i = 0; i < number.count; ++i) out[i] = static_cast<WCHAR>(number.digits[i]);
      Advance(number.size());
    }
    // Past a piece of length characters, just copied.
    void Advance(size_t length) {
      out += length;
      end += static_cast<int>(length);
      *ends++ = end;
    }
  };
  // Units kept within the section while they fit in Room, and all of them in
  // a block of their own from the append that would pass it: a usual answer
  // is written without an allocation.
  template <typename Unit, size_t Room>
  class Run {
   public:
    // Room for count more units behind the others, to be written there.
    Unit* Extend(size_t count) {
      const size_t at = m_size;
      m_size += count;
      return m_size <= Room ? m_inside + at : ExtendOutside(at);
    }
    const Unit* Data() const { return m_size <= Room ? m_inside : m_outside.data(); }
    size_t Size() const { return m_size; }

   private:
    // Extend past Room. Made in HeaderSection.cpp for the two runs below, so
    // that the writes, kept small, are made where they are called.
    Unit* ExtendOutside(size_t at);

    Unit m_inside[Room];
    std::vector<Unit> m_outside;
    size_t m_size = 0;
  };

  // A 200 with its headers makes about 40 pieces and 300 characters.
  Run<WCHAR, 512> m_text;
  // Where each piece ends in m_text.
  Run<int, 64> m_ends;
};

// A number as the header section writes it: decimal, '-' before a negative one.
CString DecimalText(int64_t number);
