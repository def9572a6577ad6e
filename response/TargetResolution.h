// Which file below the root a request's URL names, by the file system's own
// answers: the confinement to the root, hidden names, the walk up to an
// existing file and the folders' default documents. The response asks it
// once per request and writes the answer its outcome calls for.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

class CAnswerSources;
struct ArchiveEntry;
struct SiteConfig;

struct Target {
  // 0 for a target to serve; 400 (outside the root, or too long), 403
  // (hidden), 404 (missing) or 302 (a folder's default document) otherwise.
  LONG status = 0;
  // The file or folder to serve, without a trailing separator; set for 0 and 302.
  CString filePath;
  // The attribute word of filePath; INVALID_FILE_ATTRIBUTES when not examined.
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  // For 302: the server's escaped URL of the default document.
  CString location;
  // For 0: the server's kept file for filePath (TakeKeptFile), open at
  // its start, which the caller then owns and serves in place of opening
  // filePath; INVALID_HANDLE_VALUE when none was kept.
  HANDLE file = INVALID_HANDLE_VALUE;
  // For 0 from the server's archive (ArchiveTarget.h): the entry to serve,
  // owned by the archive's index; filePath is then its name, which gives
  // its media type. Null for a file.
  const ArchiveEntry* entry = nullptr;
};

// Maps the decoded URL to its target below the site's root. A file the
// server keeps open for the exact path stands in for examining it
// (Target::file).
Target ResolveTarget(const CString& url, const SiteConfig& site, CAnswerSources& sources);
// Makes path the full path of root + relative; TRUE when it stays inside the
// root. relative may be path's own text.
BOOL FullPathInsideRoot(CString::View relative, const CString& root, CString& path);
// The same with path as relative: makes it the full path of root + path.
BOOL IsInsideRoot(CString& path, const CString& root);
// Cuts the last component, with its separator, off path.
void CutLastComponent(CString& path);
// The full path of the first existing file the string table's list listId
// names in folder; FALSE when none exists.
BOOL FindDefaultDocument(UINT listId, const CString& folder, CString& document);
// The server's escaped URL for a path of its own, '/'-separated, from the
// '/' after the port on.
CString UrlForServerPath(const CString& path, const SiteConfig& site);
// Appends name to path with exactly one separator between them.
void AppendPathComponent(CString& path, const CString& name);
