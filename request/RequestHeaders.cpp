#include "request/RequestHeaders.h"

#include <algorithm>
#include <string>

namespace {
// Room for a browser's usual header section, and its count of lines, at the
// first line: each then takes no block of its own.
constexpr size_t kUsualText = 512;
constexpr size_t kUsualLines = 16;
}  // namespace

void RequestHeaders::Add(ReceivedText name, ReceivedText value) {
  if (m_lines.empty()) {
    m_text.reserve(kUsualText);
    m_lines.reserve(kUsualLines);
  }
  const size_t at = m_text.size();
  m_text.resize(at + name.size() + value.size());
  WCHAR* out = m_text.data() + at;
  for (const char c : name) *out++ = CString::AsciiLower(CharOf(c));
  for (const char c : value) *out++ = CharOf(c);
  m_lines.push_back(Line{static_cast<uint32_t>(at), static_cast<uint32_t>(name.size()),
                         static_cast<uint32_t>(at + name.size()), static_cast<uint32_t>(value.size())});
}

BOOL RequestHeaders::Find(CString::View name, CString::View& value) const {
  for (auto line = m_lines.rbegin(); line != m_lines.rend(); ++line) {
    if (Name(*line) == name) {
      value = Value(*line);
      return TRUE;
    }
  }
  return FALSE;
}

BOOL RequestHeaders::FindFolded(LPCWSTR name, CString::View& value) const {
  const size_t length = std::char_traits<WCHAR>::length(name);
  for (auto line = m_lines.rbegin(); line != m_lines.rend(); ++line) {
    if (line->nameLength != length) continue;
    const WCHAR* stored = m_text.data() + line->name;
    size_t i = 0;
    while (i < length && stored[i] == CString::AsciiLower(name[i])) ++i;
    if (i == length) {
      value = Value(*line);
      return TRUE;
    }
  }
  return FALSE;
}

BOOL RequestHeaders::Lookup(CString::View name, CString& value) const {
  CString::View found;
  if (!Find(name, found)) return FALSE;
  value = Copy(found);
  return TRUE;
}

int RequestHeaders::GetCount() const { return static_cast<int>(LastOfEachName().size()); }

std::vector<size_t> RequestHeaders::LastOfEachName() const {
  // Sorted by name, the lines of one name stand together in arrival order;
  // the sort keeps a bound on the work whatever the count of lines.
  std::vector<size_t> order(m_lines.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return Name(m_lines[a]) < Name(m_lines[b]); });
  std::vector<size_t> last;
  for (size_t i = 0; i < order.size(); ++i)
    if (i + 1 == order.size() || Name(m_lines[order[i]]) != Name(m_lines[order[i + 1]])) last.push_back(order[i]);
  return last;
}
