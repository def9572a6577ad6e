/*
 * Keeps the last error code per thread, and closes a handle by deleting the object behind it
 * through its virtual destructor.
 */
#include "platform/WinApi.h"
#include "platform/posix/os/KernelObject.h"

namespace {
thread_local DWORD t_lastError = 0;
}

void SetLastError(DWORD code) { t_lastError = code; }
DWORD GetLastError() { return t_lastError; }

BOOL CloseHandle(HANDLE hObject) {
  if (hObject == nullptr || hObject == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete static_cast<KernelObject*>(hObject);
  return TRUE;
}
