// The site's own settings: velmar.ini in the served folder, read once at start
// through the system's profile calls, or the one at the top of the served
// archive, read by the same rules. Its [Headers] section names response
// headers; only those the site may set are taken.
#pragma once

#include "platform/CString.h"
#include "response/SiteConfig.h"

#include <vector>

class CContentArchive;

// The headers of root's velmar.ini, in the file's order. A missing file gives
// none silently; an unreadable one gives none and one start-up note, and each
// [Headers] line left out (a name the site may not set, a repeated name, a
// value with a control or non-ASCII character, a line over 1 KiB) one note
// naming its line.
// With archive (not null), its velmar.ini instead of root's.
std::vector<SiteHeader> ReadSiteHeaders(const CString& root, const CContentArchive* archive = nullptr);

// How the site asks its first window to open: [Window] App=yes for an app
// window (a browser that has one), Width= and Height= for its size in
// pixels, 0 for the browser's own choice.
struct WindowRequest {
  bool app = false;
  UINT width = 0;
  UINT height = 0;
};
constexpr UINT kMaxWindowSide = 16384;

// The [Window] section of the same file. A value that is not yes or no, or
// not a size of 1 to kMaxWindowSide pixels, and a name other than these
// three are left out, each with one note naming its line.
WindowRequest ReadWindowRequest(const CString& root, const CContentArchive* archive = nullptr);
