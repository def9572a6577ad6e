// The framework's string of 16-bit characters. Every text value of the system
// is one. Searches end at the first character 0, as the framework's do;
// letter case and white space follow the system's fixed rules (ASCII letters
// only; white space is 9 to 13, 32 and 160), never a locale.
#pragma once

#include "platform/WinTypes.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

class CString {
 public:
  // The characters, as the platform's 16-bit text.
  using Text = std::basic_string<WCHAR>;
  // Characters of such text that are read where they stand, not copied.
  using View = std::basic_string_view<WCHAR>;

  CString() = default;
  CString(LPCWSTR text);  // NOLINT: implicit, as the framework's
  CString(LPCWSTR text, int length);
  CString(WCHAR ch, int repeat = 1);
  explicit CString(Text text) : m_text(std::move(text)) {}

  int GetLength() const { return static_cast<int>(m_text.size()); }
  BOOL IsEmpty() const { return m_text.empty(); }
  void Empty() { m_text.clear(); }
  WCHAR GetAt(int index) const { return m_text[static_cast<size_t>(index)]; }
  WCHAR operator[](int index) const { return GetAt(index); }
  void SetAt(int index, WCHAR ch) { m_text[static_cast<size_t>(index)] = ch; }
  operator LPCWSTR() const { return m_text.c_str(); }  // NOLINT: implicit, as the framework's
  const Text& Str() const { return m_text; }

  CString& operator=(LPCWSTR text);
  CString& operator=(WCHAR ch);
  CString& operator+=(const CString& text);
  CString& operator+=(LPCWSTR text);
  CString& operator+=(WCHAR ch) {
    m_text += ch;
    return *this;
  }
  friend CString operator+(const CString& a, const CString& b);
  friend CString operator+(const CString& a, LPCWSTR b);
  friend CString operator+(LPCWSTR a, const CString& b);
  friend CString operator+(const CString& a, WCHAR b);

  // Unit for unit; compared as bytes, which the 16-bit text's own compare
  // does one unit at a time.
  friend bool operator==(const CString& a, const CString& b) {
    return a.m_text.size() == b.m_text.size() &&
           std::memcmp(a.m_text.data(), b.m_text.data(), a.m_text.size() * sizeof(WCHAR)) == 0;
  }
  friend bool operator==(const CString& a, LPCWSTR b);
  friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
  friend bool operator!=(const CString& a, LPCWSTR b) { return !(a == b); }
  // <0, 0, >0 as the texts up to their first character 0 compare.
  int Compare(LPCWSTR text) const;
  int CompareNoCase(LPCWSTR text) const;

  // Position of the first ch / text at or after start, -1 when absent.
  int Find(WCHAR ch, int start = 0) const;
  int Find(LPCWSTR text, int start = 0) const;
  // Position of the last ch, -1 when absent.
  int ReverseFind(WCHAR ch) const;

  CString Left(int count) const;
  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  CString Right(int count) const;

  CString& MakeLower();
  CString& MakeUpper();
  CString& TrimLeft();
  CString& TrimRight();
  static bool IsWhiteSpace(WCHAR ch) { return (ch >= 9 && ch <= 13) || ch == 32 || ch == 160; }

  // printf-style formatting over 16-bit text: %s (LPCWSTR), %d, %u, %x, %X, %c,
  // %% and an optional field width with '0' padding (%04X).
  void Format(LPCWSTR format, ...);
  // The string-table entry nID; FALSE (and empty) when there is none.
  BOOL LoadString(UINT nID);
  // The same entry where the table keeps it, read-only; empty when there is none.
  static View TableEntry(UINT nID);

  // Room for at least minLength characters plus a terminator; ReleaseBuffer
  // takes the length up to the first character 0, or newLength when given.
  LPWSTR GetBuffer(int minLength);
  // Room for length characters in all, so that appends up to it allocate once.
  void Preallocate(int length) { m_text.reserve(static_cast<size_t>(std::max(length, 0))); }
  void ReleaseBuffer(int newLength = -1);

 private:
  Text m_text;
};
