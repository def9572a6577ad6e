// Whether a file's Last-Modified date can vouch for it: for If-Modified-Since
// and If-Range. The response reads the open file's time through these.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>

// RFC 9110's rule for a Last-Modified date to count as a strong validator:
// the file was last written at least a second before the answer's Date.
// Within that second a rewrite keeps the same Last-Modified text, so an equal
// date proves nothing.
bool IsStrongValidator(const FILETIME& written);
// TRUE when the open file was written after since (whole seconds), within the
// last second (its date cannot tell a change in that second), or when its
// time cannot be read.
BOOL FileChangedSince(HANDLE file, int64_t since);
