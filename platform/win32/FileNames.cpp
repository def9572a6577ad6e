#include "platform/FileNames.h"

DWORD HeldName(const CString& path, CString& name) {
  // A search without wildcards finds the one entry whose long or short name
  // is the last name, and gives its long name in cFileName ("WIN32_FIND_DATAW
  // structure", Microsoft Learn); the caller keeps wildcards out.
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(path, &found);
  if (search == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
  FindClose(search);
  name = found.cFileName;
  return found.dwFileAttributes;
}
