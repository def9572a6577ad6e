#include "platform/SameFile.h"

// A file is opened with read sharing alone, so a handle kept open would make
// the user's editor fail to save it: nothing is kept, and no kept handle is
// ever the same file.
BOOL StillSameFile(HANDLE) { return FALSE; }

BOOL CanKeepOpenFiles() { return FALSE; }
