// The text of one response's header section, as the response writes it in
// answer order; the connection then copies it whole into its output. The
// response owns it.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"
#include "request/SmallStore.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

class CHeaderSection {
 public:
  // A text the section copies: a literal, or a CString's Str() (all of it).
  using View = CString::View;

  // Writes "HTTP/1.1 " and the string table's text for code, which starts
  // with the code itself (empty for a code without an entry), then the Server
  // header from the string table (if it names one), the Date header with
  // date and "Connection: close".
  void WriteStatusLine(LONG code, View date);
  // Writes "name: value" and its line end. These two are written here, so
  // that a name's length known where they are called reaches its copy.
  void WriteHeader(View name, View value) { WritePieces(name, kNameEnd, value, kLineEnd); }
  // Writes "name: number" in decimal and its line end.
  void WriteNumericHeader(View name, int64_t number) { WritePieces(name, kNameEnd, Decimal(number), kLineEnd); }
  // The blank line that ends the section: the one place that writes it.
  void End() { WritePiece(kLineEnd); }
  // Appends text.
  void WritePiece(View text) { WritePieces(text); }
  // Appends each text (a View; within the section, a Decimal too), in order,
  // with one check for room. Defined here, each text a parameter of its own,
  // so that the compiler sees the lengths of the fixed texts where it is
  // called and copies them inline rather than calling memcpy.
  template <typename... Texts>
  void WritePieces(Texts... texts) {
    const size_t total = (size_t{0} + ... + texts.size());
    WCHAR* out = m_text.Extend(total);
    (Copy(out, texts), ...);
  }

  // The whole text; ASCII but for the registry's and the site's texts.
  View Text() const { return View(m_text.Data(), m_text.Size()); }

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

  // Copies text to out and moves out past it.
  static void Copy(WCHAR*& out, View text) {
    // An empty text may have no characters to point at.
    if (!text.empty()) std::memcpy(out, text.data(), text.size() * sizeof(WCHAR));
    out += text.size();
  }
  static void Copy(WCHAR*& out, const Decimal& number) {
    for (int i = 0; i < number.count; ++i) out[i] = static_cast<WCHAR>(number.digits[i]);
    out += number.count;
  }

  // A 200 with its headers makes about 300 characters: a usual answer is
  // written without an allocation.
  SmallStore<WCHAR, 512> m_text;
};

// A number as the header section writes it: decimal, '-' before a negative one.
CString DecimalText(int64_t number);
