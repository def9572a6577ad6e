// The calls the system makes that Windows has in a different form: the file
// size and read position as plain integers, and the run-time library's wide
// time formatting behind the names the system uses on every platform.
#include "platform/WinApi.h"

#include <algorithm>
#include <ctime>
#include <cwchar>
#include <vector>

BOOL GetFileSizeEx(HANDLE hFile, int64_t* lpFileSize) {
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(hFile, &size)) return FALSE;
  *lpFileSize = size.QuadPart;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE hFile, int64_t liDistanceToMove, int64_t* lpNewFilePointer, DWORD dwMoveMethod) {
  LARGE_INTEGER distance;
  distance.QuadPart = liDistanceToMove;
  LARGE_INTEGER position;
  if (!::SetFilePointerEx(hFile, distance, &position, dwMoveMethod)) return FALSE;
  if (lpNewFilePointer != nullptr) *lpNewFilePointer = position.QuadPart;
  return TRUE;
}

size_t FormatTimeW(LPWSTR buffer, size_t maxSize, LPCWSTR format, const struct tm* tm) {
  if (buffer == nullptr || maxSize == 0) return 0;
  // The run-time library may fill a buffer to its last character without
  // room for the terminator, so the text is made in room of its own first.
  std::vector<WCHAR> room(maxSize + 64);
  size_t length = wcsftime(room.data(), room.size(), format, tm);
  if (length == 0 || length + 1 > maxSize) {
    buffer[0] = 0;
    return 0;
  }
  std::copy(room.data(), room.data() + length + 1, buffer);
  return length;
}
