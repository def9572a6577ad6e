#include "platform/CString.h"

#include "platform/AsciiFold.h"
#include "platform/WinApi.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

namespace {

size_t TerminatedLength(LPCWSTR text) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// The length up to the first character 0, where the framework's searches stop.
size_t SearchLength(const CString::Text& text) {
  size_t zero = text.find(WCHAR(0));
  return zero == CString::Text::npos ? text.size() : zero;
}

WCHAR AsciiUpper(WCHAR c) { return (c >= u'a' && c <= u'z') ? static_cast<WCHAR>(c - 32) : c; }

void AppendNumber(CString::Text& out, unsigned long long value, bool negative, unsigned base, bool upper, int width,
                  bool zeroPad) {
  char digits[32];
  int n = 0;
  do {
    unsigned d = static_cast<unsigned>(value % base);
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : (upper ? 'A' : 'a') + d - 10);
    value /= base;
  } while (value != 0);
  int length = n + (negative ? 1 : 0);
  if (!zeroPad)
    for (; length < width; ++length) out += u' ';
  if (negative) out += u'-';
  if (zeroPad)
    for (; length < width; ++length) out += u'0';
  while (n > 0) out += static_cast<WCHAR>(digits[--n]);
}

}  // namespace

CString::CString(LPCWSTR text) : m_text(text ? text : TEXT("")) {}
CString::CString(LPCWSTR text, int length) : m_text(text, static_cast<size_t>(std::max(length, 0))) {}
CString::CString(WCHAR ch, int repeat) : m_text(static_cast<size_t>(std::max(repeat, 0)), ch) {}

CString& CString::operator=(LPCWSTR text) {
  m_text = text ? text : TEXT("");
  return *this;
}
CString& CString::operator=(WCHAR ch) {
  m_text.assign(1, ch);
  return *this;
}
CString& CString::operator+=(const CString& text) {
  m_text += text.m_text;
  return *this;
}
CString& CString::operator+=(LPCWSTR text) {
  if (text) m_text += text;
  return *this;
}
CString operator+(const CString& a, const CString& b) {
  // One block of the joined size, where copying a and then appending b could
  // take two.
  CString::Text joined;
  joined.reserve(a.m_text.size() + b.m_text.size());
  joined.append(a.m_text).append(b.m_text);
  return CString(std::move(joined));
}
CString operator+(const CString& a, LPCWSTR b) { return CString(a.m_text + (b ? b : TEXT(""))); }
CString operator+(LPCWSTR a, const CString& b) { return CString((a ? a : TEXT("")) + b.m_text); }
CString operator+(const CString& a, WCHAR b) { return CString(a.m_text + b); }
bool operator==(const CString& a, LPCWSTR b) { return a.m_text == (b ? b : TEXT("")); }

int CString::Compare(LPCWSTR text) const {
  View a(m_text.c_str(), SearchLength(m_text));
  View b(text ? text : TEXT(""), TerminatedLength(text));
  return a.compare(b);
}

int CString::CompareNoCase(LPCWSTR text) const { return _wcsicmp(m_text.c_str(), text ? text : TEXT("")); }

int CString::Find(WCHAR ch, int start) const {
  if (start < 0 || ch == 0 || static_cast<size_t>(start) >= m_text.size()) return -1;
  // One pass over the text: the search ends at its first character 0, and a
  // start behind that finds nothing.
  for (size_t i = 0; i < static_cast<size_t>(start); ++i)
    if (m_text[i] == 0) return -1;
  for (size_t i = static_cast<size_t>(start); i < m_text.size(); ++i) {
    if (m_text[i] == ch) return static_cast<int>(i);
    if (m_text[i] == 0) return -1;
  }
  return -1;
}

int CString::Find(LPCWSTR text, int start) const {
  size_t end = SearchLength(m_text);
  if (start < 0 || static_cast<size_t>(start) > end) return -1;
  size_t at = View(m_text.c_str(), end).find(View(text, TerminatedLength(text)),
                                                              static_cast<size_t>(start));
  return at == View::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(WCHAR ch) const {
  size_t at = View(m_text.c_str(), SearchLength(m_text)).rfind(ch);
  return at == View::npos ? -1 : static_cast<int>(at);
}

CString CString::Left(int count) const {
  count = std::clamp(count, 0, GetLength());
  return CString(m_text.substr(0, static_cast<size_t>(count)));
}
CString CString::Mid(int first) const { return Mid(first, GetLength()); }
CString CString::Mid(int first, int count) const {
  first = std::clamp(first, 0, GetLength());
  count = std::clamp(count, 0, GetLength() - first);
  return CString(m_text.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}
CString CString::Right(int count) const {
  count = std::clamp(count, 0, GetLength());
  return CString(m_text.substr(m_text.size() - static_cast<size_t>(count)));
}

CString& CString::MakeLower() {
  std::transform(m_text.begin(), m_text.end(), m_text.begin(), AsciiLower<WCHAR>);
  return *this;
}
CString& CString::MakeUpper() {
  std::transform(m_text.begin(), m_text.end(), m_text.begin(), AsciiUpper);
  return *this;
}
CString& CString::TrimLeft() {
  size_t i = 0;
  while (i < m_text.size() && IsWhiteSpace(m_text[i])) ++i;
  m_text.erase(0, i);
  return *this;
}
CString& CString::TrimRight() {
  size_t n = m_text.size();
  while (n > 0 && IsWhiteSpace(m_text[n - 1])) --n;
  m_text.resize(n);
  return *this;
}

void CString::Format(LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  Text out;
  for (LPCWSTR p = format; *p != 0; ++p) {
    if (*p != u'%') {
      out += *p;
      continue;
    }
    ++p;
    bool zeroPad = false;
    if (*p == u'0') {
      zeroPad = true;
      ++p;
    }
    int width = 0;
    while (*p >= u'0' && *p <= u'9') width = width * 10 + (*p++ - u'0');
    switch (*p) {
      case u'd': {
        long long v = va_arg(args, int);
        AppendNumber(out, v < 0 ? static_cast<unsigned long long>(-v) : static_cast<unsigned long long>(v), v < 0,
                     10, false, width, zeroPad);
        break;
      }
      case u'u':
        AppendNumber(out, va_arg(args, unsigned), false, 10, false, width, zeroPad);
        break;
      case u'x':
      case u'X':
        AppendNumber(out, va_arg(args, unsigned), false, 16, *p == u'X', width, zeroPad);
        break;
      case u'c':
        out += static_cast<WCHAR>(va_arg(args, int));
        break;
      case u's': {
        LPCWSTR s = va_arg(args, LPCWSTR);
        out += s ? s : TEXT("(null)");
        break;
      }
      case u'%':
        out += u'%';
        break;
      case 0:
        --p;  // a lone '%' at the end
        break;
      default:
        out += *p;
        break;
    }
  }
  va_end(args);
  m_text = std::move(out);
}

CString::View CString::TableEntry(UINT nID) {
  // With no room given, the call hands out the entry itself, read-only and
  // not terminated: nothing is copied.
  LPCWSTR entry = nullptr;
  int n = ::LoadStringW(nullptr, nID, reinterpret_cast<LPWSTR>(&entry), 0);
  if (n <= 0 || entry == nullptr) return View();
  return View(entry, static_cast<size_t>(n));
}

BOOL CString::LoadString(UINT nID) {
  const View entry = TableEntry(nID);
  m_text.assign(entry);
  return entry.empty() ? FALSE : TRUE;
}

LPWSTR CString::GetBuffer(int minLength) {
  if (static_cast<int>(m_text.size()) < minLength) m_text.resize(static_cast<size_t>(minLength));
  return m_text.data();
}

void CString::ReleaseBuffer(int newLength) {
  if (newLength < 0) newLength = static_cast<int>(SearchLength(m_text));
  m_text.resize(static_cast<size_t>(std::min(newLength, GetLength())));
}
