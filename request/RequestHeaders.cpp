#include "request/RequestHeaders.h"

#include <algorithm>
#include <string>

namespace {
// Room for a browser's usual header section at the first line: each line
// then takes no block of its own.
constexpr size_t kUsualText = 512;
}  // namespace

void RequestHeaders::Add(ReceivedText name, ReceivedText value) {
  if (m_count == 0) m_text.reserve(kUsualText);
  const size_t at = m_text.size();
  m_text.resize(at + name.size() + value.size());
  WCHAR* out = m_text.data() + at;
  for (const char c : name) *out++ = CString::AsciiLower(CharOf(c));
  for (const char c : value) *out++ = CharOf(c);
  const Line line{static_cast<uint32_t>(at), static_cast<uint32_t>(name.size()), static_cast<uint32_t>(at + name.size()),
                  static_cast<uint32_t>(value.size())};
  if (m_count < kFirstLines)
    m_first[m_count] = line;
  else
    m_more.push_back(line);
  ++m_count;
}

BOOL RequestHeaders::Find(CString::View name, CString::View& value) const {
  for (size_t i = m_count; i-- > 0;) {
    if (Name(At(i)) == name) {
      value = Value(At(i));
      return TRUE;
    }
  }
  return FALSE;
}

BOOL RequestHeaders::FindFolded(LPCWSTR name, CString::View& value) const {
  const size_t length = std::char_traits<WCHAR>::length(name);
  for (size_t i = m_count; i-- > 0;) {
    const Line& line = At(i);
    if (line.nameLength != length) continue;
    const WCHAR* stored = m_text.data() + line.name;
    size_t k = 0;
    while (k < length && stored[k] == CString::AsciiLower(name[k])) ++k;
    if (k == length) {
      value = Value(line);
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
  std::vector<size_t> order(m_count);
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return Name(At(a)) < Name(At(b)); });
  std::vector<size_t> last;
  for (size_t i = 0; i < order.size(); ++i)
    if (i + 1 == order.size() || Name(At(order[i])) != Name(At(order[i + 1]))) last.push_back(order[i]);
  return last;
}
