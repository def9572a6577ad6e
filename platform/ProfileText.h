// The lines of an initialization file, read by the rules of the INI form
// Windows programs use: "[section]" lines, "name=value" lines, ';' comments,
// white space around names and values dropped, one pair of matching quotes
// around a value dropped. The site settings read velmar.ini through it alone,
// on both builds, so that a line's number and its value come from one reading.
#pragma once

#include "platform/CString.h"

#include <string_view>
#include <vector>

struct ProfileLine {
  int number;      // counted from 1, blank and comment lines included
  int length;      // bytes of the line (UTF-8 for a UTF-16 file), its line end not counted
  CString section; // as written between the brackets, white space dropped
  CString name;
  CString value;
};

struct ProfileText {
  // Every section line's name, in the file's order, those without keys too.
  std::vector<CString> sections;
  // Every "name=value" line that stands in a section, in the file's order.
  // Lines before the first section and lines without '=' or without a name
  // carry no value and are not listed.
  std::vector<ProfileLine> lines;
};

// Lines end at LF, CR LF or a lone CR. The text is UTF-8 after a UTF-8
// byte-order mark, UTF-16 after FF FE (little-endian) or FE FF (big-endian),
// and otherwise in the ANSI code page. A section given twice is not merged:
// its lines stand where the file has them.
ProfileText ReadProfileText(std::string_view bytes);
