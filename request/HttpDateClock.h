// The current time as the text of an HTTP date. Every response carries it, so
// the text is formatted again only when the second has changed. A file's
// time is kept the same way: the last one asked for is asked for again while
// a page's files are loaded.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

class CHttpDateClock {
 public:
  // The text for now; empty only when the time cannot be formatted.
  const CString& Now();
  // The text for a file time, as FormatHttpDate(&time) gives it.
  const CString& Of(const FILETIME& time);

 private:
  SYSTEMTIME m_fields = {};
  CString m_text;
  FILETIME m_fileTime = {};
  CString m_fileText;
};
