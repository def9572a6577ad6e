// The launcher's user's own folders and small files, one small call each:
// where state lives, how it is written, and the temporary folders that go
// with the launcher. Each backend implements these in its
// browser/PrivateFiles.cpp; FolderLock.h is the lock that goes with them,
// HeldFolder.h the folder that goes with the launcher.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

#include <string>
#include <vector>

// ---- Where state lives ----------------------------------------------------

// The folder that holds one state folder per document root, not made here:
// $XDG_DATA_HOME/velmar/sites, else $HOME/.local/share/velmar/sites (POSIX);
// %LOCALAPPDATA%\Velmar\Sites (Windows). Empty when the environment names
// no such place; the launcher then keeps nothing.
CString SitesFolder();

// Makes the folder, and the folders above it that are missing, for the
// launcher's user alone (mode 0700 on POSIX; Windows' default, which gives
// the user's own profile folder's rights). TRUE when it is a folder now,
// whoever made it; FALSE with FailureReason set otherwise.
BOOL MakePrivateFolder(const CString& path);

// Whether a browser the launcher starts can open files below path by its
// name. POSIX: where the path is ASCII, or the locale's character set (the
// first of LC_ALL, LC_CTYPE and LANG that is set) is UTF-8; Chromium under
// another cannot open its databases below a name outside ASCII. Windows:
// always, as names there are UTF-16.
BOOL BrowserCanOpenPath(const CString& path);

// Gives the folder at from the path to, where nothing is; FALSE when it
// cannot.
BOOL MoveFolder(const CString& from, const CString& to);

// A small file's bytes; FALSE when it cannot be read.
BOOL ReadSmallFile(const CString& path, std::string& bytes);
// Replaces the file's content whole: written under another name first and
// renamed, so that no reader ever sees half of it. FALSE on failure, with
// FailureReason set.
BOOL WriteSmallFile(const CString& path, const std::string& bytes);

// Removes the file, when it is there.
void RemoveSmallFile(const CString& path);

// The system's words for why the calling thread's last MakePrivateFolder,
// WriteSmallFile or FolderLock::Take failed (errno on POSIX, GetLastError on
// Windows); to be read straight after that failure, before any other call.
CString FailureReason();

// Writes the line, and a line end, on standard error where the process has
// one: the launcher's notes that must not wait for the user, as a box would.
void WriteNote(const CString& line);

// The path as this system compares folder paths: unchanged on POSIX, whose
// names are case-sensitive; lower-cased on Windows, whose are not. Two paths
// with the same identity name the same folder.
CString PathIdentity(const CString& path);

// ---- Folders that go with the launcher --------------------------------------

// Where such folders go: $XDG_RUNTIME_DIR when it is an absolute path to a
// folder, else $TMPDIR on the same terms, else /tmp (POSIX); the user's
// temporary folder (Windows). Without a trailing separator unless it is a
// root; empty when there is none.
CString TemporaryFolder();

// The names of the entries of the folder that begin with prefix.
std::vector<CString> FolderEntries(const CString& folder, const CString& prefix);
// Removes the folder with all it holds when no one holds it as
// a HeldFolder does (its lock can be taken; on Windows no handle holds it
// open) and it is a folder: on POSIX one of the user's own, not a link.
// Anything else stays.
void RemoveUnheldFolder(const CString& path);
