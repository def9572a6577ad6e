// Which entry of the server's archive a request's URL names: the folder's
// rules (TargetResolution.h) over the archive's names instead of the file
// system's. The response asks it in place of ResolveTarget when the server
// serves an archive.
#pragma once

#include "platform/CString.h"
#include "response/TargetResolution.h"

#include <string>

class ArchiveIndex;
class CContentArchive;

// Maps the decoded URL to an entry of archive: 0 with Target::entry set for
// an entry (more names after it are ignored, as after a file); 302 to a
// folder's first default document; 400 for a path that leads out of the
// archive or is too long; 403 for a name that begins with '.' and for a
// folder without a default document; 404 for nothing there. Names match in
// the letter case the system's file names do (kNamesIgnoreCase).
Target ResolveArchiveTarget(const CString& url, const SiteConfig& site, const CContentArchive& archive);
// The first of the default documents (the string table's list) in the
// archive's folder named folder ("" for the top, else '/'-separated without
// a trailing '/'); null when it holds none.
const ArchiveEntry* FindDefaultEntry(const ArchiveIndex& index, const std::string& folder);
