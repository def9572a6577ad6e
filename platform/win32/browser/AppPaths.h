// What Windows registers about the browsers the launcher may run: the App
// Paths entries under HKEY_LOCAL_MACHINE and a program file's own version.
// Read on the browser session's thread; nothing here is kept between calls.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

// The default value of HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App
// Paths\<program>, as text up to its first zero character, a REG_EXPAND_SZ
// value with its %NAME% references expanded. The 64-bit view is read first,
// then the 32-bit one: a 32-bit program on 64-bit Windows otherwise sees only
// the 32-bit view (Wow6432Node), where a 64-bit browser is not registered.
// FALSE when neither view has the entry or its value cannot be read.
BOOL ReadAppPath(LPCWSTR program, CString& value);

// The major version of a program file's version resource (11 for IE 11); 0
// when the file cannot be read or has no version resource.
WORD ProgramMajorVersion(const CString& path);

// The command line that runs the program a registry value names: a value
// that is the path of an existing file is put in double quotes when it holds
// a blank, so that CreateProcess cannot take "C:\Program" for the program;
// any other value (a command with arguments, or already quoted) stays as it
// is. programPath is the file's path without quotes, empty when the value
// names no file.
CString ProgramCommand(const CString& value, CString& programPath);
