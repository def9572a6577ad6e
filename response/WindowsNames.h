// The names a Windows path may hold that do not name a file of that name in
// its folder: a device (CON, NUL, COM1, ...), which Windows opens wherever the
// name stands in a path; a stream or drive after ':'; and the wildcards that
// the file system's searches expand. Text alone: the resolution of a target
// asks it on the Windows build, where every such name is answered as missing.
#pragma once

#include "platform/CString.h"

// TRUE when the one name (no separators) is such a name.
bool IsWindowsAliasName(CString::View name);

// TRUE when any name of path, between '/' or '\' separators, is such a name.
bool HasWindowsAliasName(CString::View path);
