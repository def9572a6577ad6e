// Whether a file handle kept open since an earlier request still reads what
// its path names now, so that the handle may serve the next request for that
// path in place of a fresh examination and open. Each backend implements it:
// posix/os/Files.cpp, win32/SameFile.cpp.
#pragma once

#include "platform/WinTypes.h"

// TRUE when the name that file was opened on (CreateFileW) names, now, the
// very file it has open: a regular file, without the hidden attribute, its
// size, contents' and status' change times and permissions as they were when
// it was opened. Examining that name would then give FILE_ATTRIBUTE_NORMAL,
// and opening it a handle that reads the same bytes and reports the same
// size and times. FALSE otherwise, and whenever the system cannot tell.
// Costs one lookup of the name at most.
BOOL StillSameFile(HANDLE file);

// TRUE where StillSameFile can say TRUE at all: where it cannot, a file is
// not worth keeping open once read.
BOOL CanKeepOpenFiles();
