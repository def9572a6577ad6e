#include "response/ByteRange.h"

namespace {

void SkipWhiteSpace(const CString& text, int& at) {
  while (at < text.GetLength() && CString::IsWhiteSpace(text[at])) ++at;
}

// Digits from at on as a number that fits 64 bits; FALSE when there are none
// or they do not fit. A sign is no digit, so it makes the range unusable.
BOOL ReadNumber(const CString& text, int& at, int64_t& number, BOOL& present) {
  number = 0;
  present = FALSE;
  while (at < text.GetLength() && text[at] >= u'0' && text[at] <= u'9') {
    int digit = text[at] - u'0';
    if (number > (INT64_MAX - digit) / 10) return FALSE;
    number = number * 10 + digit;
    present = TRUE;
    ++at;
  }
  return TRUE;
}

// One side of the range's dash: the number, if any, with the white space
// around it; FALSE when its digits do not fit.
BOOL ReadBound(const CString& text, int& at, int64_t& number, BOOL& present) {
  SkipWhiteSpace(text, at);
  if (!ReadNumber(text, at, number, present)) return FALSE;
  SkipWhiteSpace(text, at);
  return TRUE;
}

}  // namespace

ByteRange ParseByteRange(const CString& value, int64_t size) {
  ByteRange range;
  int at = 0;
  SkipWhiteSpace(value, at);
  if (value.Mid(at, 5).CompareNoCase(TEXT("bytes")) != 0) return range;
  at += 5;
  SkipWhiteSpace(value, at);
  if (at >= value.GetLength() || value[at] != u'=') return range;
  ++at;
  int64_t first = 0;
  BOOL hasFirst = FALSE;
  if (!ReadBound(value, at, first, hasFirst)) return range;
  if (at >= value.GetLength() || value[at] != u'-') return range;
  ++at;
  int64_t last = 0;
  BOOL hasLast = FALSE;
  if (!ReadBound(value, at, last, hasLast)) return range;
  // Anything left over (a second range, a stray character) spoils the lot.
  if (at != value.GetLength() || (!hasFirst && !hasLast)) return range;

  if (!hasFirst) {
    // A suffix of an empty file has no first byte to start at.
    if (last == 0 || size == 0) {
      range.answer = RangeAnswer::NotSatisfiable;
      return range;
    }
    range.first = last >= size ? 0 : size - last;
    range.last = size - 1;
    range.answer = RangeAnswer::Part;
    return range;
  }
  if (hasLast && first > last) return range;
  if (first >= size) {
    range.answer = RangeAnswer::NotSatisfiable;
    return range;
  }
  range.first = first;
  range.last = hasLast && last < size ? last : size - 1;
  range.answer = RangeAnswer::Part;
  return range;
}
