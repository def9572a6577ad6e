#include "request/RequestHeaders.h"

#include "platform/AsciiFold.h"

#include <algorithm>
#include <cstring>

namespace {

WCHAR Folded(char byte) { return AsciiLower(CharOf(byte)); }

// Stored names compared as if lowered.
bool FoldedLess(ReceivedText a, ReceivedText b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return Folded(x) < Folded(y); });
}

bool FoldedEqual(ReceivedText a, ReceivedText b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return Folded(x) == Folded(y);
         });
}

}  // namespace

void RequestHeaders::Add(ReceivedText line, size_t nameLength, size_t valueStart) {
  const size_t at = m_text.Size();
  std::memcpy(m_text.Extend(line.size()), line.data(), line.size());
  *m_lines.Extend(1) = Line{static_cast<uint32_t>(at), static_cast<uint32_t>(nameLength),
                            static_cast<uint32_t>(at + valueStart), static_cast<uint32_t>(line.size() - valueStart)};
  m_nameLengths |= LengthBit(nameLength);
}

template <typename UnitAt>
BOOL RequestHeaders::FindLast(size_t length, UnitAt unitAt, ReceivedText& value) const {
  const Line* lines = Lines();
  for (size_t i = m_lines.Size(); i-- > 0;) {
    const Line& line = lines[i];
    if (line.nameLength != length) continue;
    const char* stored = Text() + line.name;
    size_t k = 0;
    while (k < length && Folded(stored[k]) == unitAt(k)) ++k;
    if (k == length) {
      value = Value(line);
      return TRUE;
    }
  }
  return FALSE;
}

BOOL RequestHeaders::FindLowered(CString::View name, ReceivedText& value) const {
  return FindLast(name.size(), [name](size_t k) { return name[k]; }, value);
}

BOOL RequestHeaders::FindFolded(LPCWSTR name, ReceivedText& value) const {
  const size_t length = std::char_traits<WCHAR>::length(name);
  return HasNameOfLength(length) && FindLast(length, [name](size_t k) { return AsciiLower(name[k]); }, value);
}

BOOL RequestHeaders::Lookup(CString::View name, CString& value) const {
  ReceivedText found;
  if (!Find(name, found)) return FALSE;
  value = CString(Widened(found));
  return TRUE;
}

int RequestHeaders::GetCount() const { return static_cast<int>(LastOfEachName().size()); }

std::vector<size_t> RequestHeaders::LastOfEachName() const {
  // Sorted by name, the lines of one name stand together in arrival order;
  // the sort keeps a bound on the work whatever the count of lines.
  std::vector<size_t> order(m_lines.Size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return FoldedLess(Name(At(a)), Name(At(b))); });
  std::vector<size_t> last;
  for (size_t i = 0; i < order.size(); ++i)
    if (i + 1 == order.size() || !FoldedEqual(Name(At(order[i])), Name(At(order[i + 1])))) last.push_back(order[i]);
  return last;
}
