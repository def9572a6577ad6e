// The regedit export that a user writes to state what the desktop does not
// say: applied to a registry view line by line.
#pragma once

#include "platform/posix/registry/RegistryView.h"

// Whether a reader reports what it does not understand: a file applied a
// second time has been reported already.
enum class RegistryFileWarnings { kReport, kQuiet };

// Applies the regedit export at path (UTF-16 with its byte-order mark, or
// UTF-8) to the view: its keys and string values, and the deletions of keys
// and values it asks for. Each line it does not understand, and the file
// itself when it cannot be read, is reported in one warning line on stderr
// (with RegistryFileWarnings::kReport) and left out. Returns whether a key line named
// HKEY_CLASSES_ROOT, where the file types live.
bool ApplyRegistryFile(RegistryView& view, const char* path, RegistryFileWarnings warnings);
