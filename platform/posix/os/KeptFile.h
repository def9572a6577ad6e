// The descriptor that a file's attribute query opened, kept for the open of
// the same file that follows on the same thread: a request asks for the
// target's attributes and then opens it, and one open answers both.
#pragma once

#include <sys/stat.h>

#include <string>

// Keeps fd, a regular file opened for reading at the native path, with its
// status; whatever was kept before is closed.
void KeepFile(const std::string& path, int fd, const struct stat& info);

// The descriptor kept for exactly this path, handed over to the caller with
// its status; -1 when none is kept for it, and then whatever was kept for
// another path is closed. Either way the slot is empty afterwards.
int TakeKeptFile(const std::string& path, struct stat& info);

// Closes what is kept. The event loop calls it at the end of each round, so
// that a kept descriptor never stands for a file longer than the round that
// queried it: a later open must see the file as it is then.
void ReleaseKeptFile();
