// The lines of an initialization file, read by the rules the system's profile
// calls (GetPrivateProfileStringW) follow: "[section]" lines, "name=value"
// lines, ';' comments, white space around names and values dropped, one pair
// of matching quotes around a value dropped. Both the POSIX backend's profile
// calls and the site settings, which report a line by its number, read files
// through it.
#pragma once

#include "platform/CString.h"

#include <string_view>
#include <vector>

struct ProfileLine {
  int number;      // counted from 1, blank and comment lines included
  int length;      // bytes of the line, its line end not counted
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

// Lines end at LF, CR LF or a lone CR; the text is in the ANSI code page,
// after a UTF-8 byte-order mark if there is one.
ProfileText ReadProfileText(std::string_view bytes);
