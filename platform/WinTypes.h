// The Windows base types, constants and structures the system code is written
// against. On Windows they come from <windows.h>; elsewhere the backend
// declares them with the same names, sizes and values, so the system code
// reads the same on both.
#pragma once

#ifdef _WIN32

// Text is UTF-16 throughout, the system's macros must not stand in for the
// standard library's min and max, and nothing beyond the base API is needed.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// The framework's CString::LoadString keeps its own name.
#undef LoadString

// The separator of file-system paths.
constexpr WCHAR kPathSeparator = L'\\';
// Whether a file may also be reached by names that are not its own: 8.3
// short names, device names and streams (platform/FileNames.h).
constexpr bool kNamesHaveAliases = true;
// File names match in either letter case.
constexpr bool kNamesIgnoreCase = true;

#else
#include "platform/posix/WinTypes.h"
#endif
