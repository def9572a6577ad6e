// The folders that go with the launcher (PrivateFiles.h): made below a
// temporary folder under a name of their own, and locked (flock on the folder
// itself) for as long as the launcher, or a browser that inherited the lock,
// runs: a later launcher tells those of launchers that were killed by their
// lock, which also holds across PID namespaces and reused process ids.
#pragma once

#include <string>
#include <vector>

// Where such folders go: runtimeDir ($XDG_RUNTIME_DIR) when it is an
// absolute path to a folder, else tempDir ($TMPDIR) on the same terms, else
// /tmp.
std::string TemporaryParent(const char* runtimeDir, const char* tempDir);

// A new folder's path below parent: stem and 12 random hexadecimal digits;
// the folder itself is not made.
std::string NewHeldFolderPath(const std::string& parent, const std::string& stem);

// Makes the folder with mode 0700 and takes its lock; returns the descriptor
// that holds it (not close-on-exec, so the browser inherits it), or -1 when
// the folder cannot be made or already exists.
int CreateLockedFolder(const std::string& path);

// The names of the folder's entries that begin with prefix.
std::vector<std::string> EntriesWithPrefix(const std::string& folder, const std::string& prefix);

// Removes the folder at path with all it holds when it is a folder (not a
// link) of this user's whose lock can be taken. Everything else stays.
void RemoveUnlockedFolder(const std::string& path);

// Removes the folder at path with all it holds, as far as it can.
void RemoveTree(const std::string& path);
