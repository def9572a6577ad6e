// The name a file system holds a file by, where a path may reach it by
// another (kNamesHaveAliases): on Windows an 8.3 short name such as ENV~1
// reaches ".env". The Windows backend implements it (win32/FileNames.cpp);
// it is called only where kNamesHaveAliases is true.
#pragma once

#include "platform/CString.h"

// The attributes of the file or folder that path names, and in name the name
// its folder holds it by, whichever of its names path's last name spells;
// INVALID_FILE_ATTRIBUTES, and name untouched, when nothing is there.
DWORD HeldName(const CString& path, CString& name);
