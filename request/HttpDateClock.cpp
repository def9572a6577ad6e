#include "request/HttpDateClock.h"

#include "platform/WinApi.h"
#include "request/HttpDate.h"

const CString& CHttpDateClock::Now() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  if (now.wSecond != m_fields.wSecond || now.wMinute != m_fields.wMinute || now.wHour != m_fields.wHour ||
      now.wDay != m_fields.wDay || now.wMonth != m_fields.wMonth || now.wYear != m_fields.wYear ||
      m_text.IsEmpty()) {
    m_fields = now;
    m_text = FormatHttpDate(now);
  }
  return m_text;
}

const CString& CHttpDateClock::Of(const FILETIME& time) {
  if (time.dwLowDateTime != m_fileTime.dwLowDateTime || time.dwHighDateTime != m_fileTime.dwHighDateTime ||
      m_fileText.IsEmpty()) {
    m_fileTime = time;
    m_fileText = FormatHttpDate(&time);
  }
  return m_fileText;
}
