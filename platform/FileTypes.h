// Whether the system's file types, the media types the registry names for
// extensions (HKEY_CLASSES_ROOT\.<ext>, "Content Type"), can change while the
// process runs. Each backend implements it: posix/registry/Registry.cpp,
// win32/FileTypes.cpp.
#pragma once

#include "platform/WinTypes.h"

// TRUE where the registry answers every question about a file type as it did
// the first time, for the life of the process, so that an answer may be
// kept; FALSE where the registry can be edited under a running process.
BOOL FileTypesStayFixed();
