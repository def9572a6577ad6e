// A request's header lines: each name, with its ASCII letters taken as lower
// case, and its value. A request has a handful of them: each line is kept as
// it came, bytes in one text the record owns, every occurrence in arrival
// order, and a lookup reads them from the last, so that the last occurrence
// of a name wins without a search at each line. The request record owns
// one; its parser fills it, and the response reads it.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"
#include "request/ReceivedText.h"
#include "request/SmallStore.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class RequestHeaders {
 public:
  // The parser's, once per header line: the name is the line's first
  // nameLength bytes, the value all from valueStart on.
  void Add(ReceivedText line, size_t nameLength, size_t valueStart);

  // TRUE and the value of the last line whose lowered name is name, unit for
  // unit; the view is into the record's text. Inline, so that a name no line
  // has the length of is answered where it is asked, without a call: most
  // names the response asks for are not in a request.
  BOOL Find(CString::View name, ReceivedText& value) const {
    return HasNameOfLength(name.size()) && FindLowered(name, value);
  }
  // The same with name's ASCII letters lowered too, up to its first
  // character 0.
  BOOL FindFolded(LPCWSTR name, ReceivedText& value) const;
  // Find, with the value copied out.
  BOOL Lookup(CString::View name, CString& value) const;

  // The distinct names, lowered, and each once with its last value, in no set
  // order (for checks and tests).
  int GetCount() const;
  template <typename F>
  void ForEach(F f) const {
    for (size_t i : LastOfEachName()) {
      CString name(Widened(Name(At(i))));
      name.MakeLower();
      f(name, CString(Widened(Value(At(i)))));
    }
  }

 private:
  // Where one line's name and value stand in m_text.
  struct Line {
    uint32_t name;
    uint32_t nameLength;
    uint32_t value;
    uint32_t valueLength;
  };
  const Line* Lines() const { return m_lines.Data(); }
  const Line& At(size_t i) const { return Lines()[i]; }
  const char* Text() const { return m_text.Data(); }
  ReceivedText Name(const Line& line) const { return ReceivedText(Text() + line.name, line.nameLength); }
  ReceivedText Value(const Line& line) const { return ReceivedText(Text() + line.value, line.valueLength); }
  // One bit for each length of name the lines have, the lengths from 63 on
  // sharing the last: a name of a length no line has is in none of them.
  static uint64_t LengthBit(size_t length) { return uint64_t{1} << (length < 63 ? length : 63); }
  bool HasNameOfLength(size_t length) const { return (m_nameLengths & LengthBit(length)) != 0; }
  // Find past its length check.
  BOOL FindLowered(CString::View name, ReceivedText& value) const;
  // Positions (for At) of each name's last line.
  std::vector<size_t> LastOfEachName() const;
  // The last line whose folded name is, unit for unit, the length units
  // unitAt(k) gives; Find and FindFolded differ only in those units.
  template <typename UnitAt>
  BOOL FindLast(size_t length, UnitAt unitAt, ReceivedText& value) const;

  // A browser's usual header section, its text and its lines' places, stands
  // in the record itself; only a request with more takes a block for them.
  SmallStore<char, 512> m_text;
  SmallStore<Line, 16> m_lines;
  uint64_t m_nameLengths = 0;
};
