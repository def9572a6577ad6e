#include "platform/FileTypes.h"

// The user, an installer or an editor may change a type at any time, and the
// next answer shows it.
BOOL FileTypesStayFixed() { return FALSE; }
