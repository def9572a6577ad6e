// The operating-system calls the system code makes, with the Windows names,
// arguments and results. On Windows they are the system's own, from
// <windows.h> and the C run-time library; the POSIX backend declares them in
// platform/posix/WinApi.h and implements them with the semantics the system
// relies on. The few declared here belong to the backends on both.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <ctime>
#include <cwchar>
#else
#include "platform/posix/WinApi.h"
#endif

struct tm;

// The whole size of an open file; on Windows beside the system's own form,
// which takes the size as a LARGE_INTEGER.
BOOL GetFileSizeEx(HANDLE hFile, int64_t* lpFileSize);
// Moves an open file's read position (FILE_BEGIN, FILE_CURRENT or FILE_END);
// the new position goes to *lpNewFilePointer when given. A position past the
// end is allowed and reads nothing there; one before the start fails. On
// Windows beside the system's own form, which takes LARGE_INTEGERs.
BOOL SetFilePointerEx(HANDLE hFile, int64_t liDistanceToMove, int64_t* lpNewFilePointer, DWORD dwMoveMethod);

// strftime over 16-bit text with the C locale's English names; returns the
// number of characters written without the terminator, or 0 when they do not
// fit into maxSize characters with it.
size_t FormatTimeW(LPWSTR buffer, size_t maxSize, LPCWSTR format, const struct tm* tm);

// The run-time library's formatted scan of one hexadecimal integer with a field
// width, as swscanf(text, "%0<width>X", value) does: leading white space is
// skipped, then at most `width` characters holding an optionally signed
// hexadecimal number (an optional 0x after the sign) are read. Returns 1 and
// sets *value when a number was read, 0 when none was (value untouched).
int ScanHex(LPCWSTR text, int width, UINT* value);
