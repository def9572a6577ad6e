// The temporary profile folders that give a browser an instance of its own
// when the site's own profile is in use by another launcher. Each is named
// after the launcher process that made it ("velmar-profile-<pid>-<random>")
// and locked (flock on the folder itself) for as long as that launcher, or a
// browser that inherited the lock, runs: a later launcher tells the folders
// of launchers that were killed by their lock, which also holds across PID
// namespaces and reused process ids.
#pragma once

#include <string>
#include <sys/types.h>

// Where profile folders go: runtimeDir ($XDG_RUNTIME_DIR) when it is an
// absolute path to a folder, else tempDir ($TMPDIR) on the same terms, else
// /tmp.
std::string ProfileParent(const char* runtimeDir, const char* tempDir);
// ProfileParent of this process's environment.
std::string ProcessProfileParent();

// A new profile folder's path below parent for the process owner; the folder
// itself is not made.
std::string NewProfilePath(const std::string& parent, pid_t owner);

// Makes the folder with mode 0700 and takes its lock; returns the descriptor
// that holds it (not close-on-exec, so the browser inherits it), or -1 when
// the folder cannot be made or already exists.
int CreateLockedProfileFolder(const std::string& path);

// Removes, with all they hold, the folders below parent whose name is a
// profile folder's, that belong to this user and whose lock can be taken.
// Everything else stays.
void RemoveStaleProfiles(const std::string& parent);

// The process's own profile folder, once made, and the descriptor of its
// lock, which it takes over: RemoveOwnProfile removes the folder, then lets
// the lock go (when the launcher quits), from any thread.
void KeepOwnProfile(const std::string& path, int lockFd);
void RemoveOwnProfile();
