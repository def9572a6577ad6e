// The one byte range a request may ask of a file, read from its Range header.
// Pure: it looks at the header's text and the file's size only. The file
// response (response/CResponse) decides whether the range applies at
// all (method, If-Range) and writes the answer.
#pragma once

#include "platform/CString.h"

#include <cstdint>

enum class RangeAnswer {
  WholeFile,       // no usable range: the whole file with 200, as without the header
  Part,            // 206 with bytes first to last, both within the file
  NotSatisfiable,  // 416: the range starts at or beyond the end, or asks for no bytes
};

struct ByteRange {
  RangeAnswer answer = RangeAnswer::WholeFile;
  int64_t first = 0;
  int64_t last = 0;  // inclusive
  int64_t Length() const { return last - first + 1; }
};

// Reads "bytes=FIRST-LAST", "bytes=FIRST-" or "bytes=-SUFFIX" against a file
// of size bytes; white space may stand around each part and the unit's letter
// case does not matter. A LAST past the end is cut to the end, a SUFFIX longer
// than the file means all of it. Every other text, several ranges among them,
// gives WholeFile, since a server may always ignore a range.
ByteRange ParseByteRange(const CString& value, int64_t size);
