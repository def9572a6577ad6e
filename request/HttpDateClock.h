// The current time as the text of an HTTP date. Every response carries it, so
// the text is formatted again only when the second has changed.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

class CHttpDateClock {
 public:
  // The text for now; empty only when the time cannot be formatted.
  const CString& Now();

 private:
  SYSTEMTIME m_fields = {};
  CString m_text;
};
