// The registry as this platform offers it: a read-only view that stands in for
// the Windows registry, built once from what the system's files say about
// file types, with a regedit export on top for whatever else a user wants to
// state, such as the browser. RegOpenKeyExW, RegQueryValueExW and RegCloseKey read
// the process-wide view. The view itself is RegistryView.h; MimeTypes.h and
// RegistryFile.h read what goes into it.
#pragma once

#include "platform/posix/registry/RegistryView.h"

#include <string>

// The view of:
// 1. every extension in the mime.types file at mimeTypesPath (if it can be
//    read) as HKEY_CLASSES_ROOT\.<ext> with a "Content Type" value, the first
//    type listed for the extension;
// 2. the types a Windows registry names for common files (AddBuiltInTypes),
//    for the extensions that step 1 left without one;
// 3. the regedit export at registryFilePath, when not null, applied on top.
//    Its lines that are not understood, and the file itself when it cannot be
//    read, are reported in one warning line each on stderr and left out.
//    Whether it left the browser entry alone is BrowserLeftAlone.
// With TypesLoad::kAtFirstUse steps 1 and 2 wait for AddDeferredType, unless
// the file names HKEY_CLASSES_ROOT: then they are read at once, below it.
RegistryView BuildRegistryView(const std::string& mimeTypesPath, const char* registryFilePath,
                               TypesLoad when = TypesLoad::kAtBuild);

// RegOpenKeyExW, RegQueryValueExW and RegCloseKey read the process-wide
// view, built at their first call from /etc/mime.types (each type at its
// first use) and the file that $VELMAR_REGISTRY names.

// Whether the process-wide view leaves the browser to the launcher's own
// search (BrowserLeftAlone); builds the view at the first call, as the
// registry calls do.
bool RegistryLeavesBrowserToSearch();
