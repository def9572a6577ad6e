// The registry as this platform offers it: a read-only view that stands in for
// the Windows registry, built once from what the desktop already says about
// file types and the browser, with a regedit export on top for whatever else a
// user wants to state. RegOpenKeyExW, RegQueryValueExW and RegCloseKey read
// the process-wide view. The view itself is RegistryView.h; MimeTypes.h and
// RegistryFile.h read what goes into it.
#pragma once

#include "platform/posix/browser/BrowserSearch.h"
#include "platform/posix/registry/RegistryView.h"

#include <functional>
#include <optional>
#include <string>

// The view of:
// 1. every extension in the mime.types file at mimeTypesPath (if it can be
//    read) as HKEY_CLASSES_ROOT\.<ext> with a "Content Type" value, the first
//    type listed for the extension;
// 2. the types a Windows registry names for common files (AddBuiltInTypes),
//    for the extensions that step 1 left without one;
// 3. browserDefault, when not empty, as the default value of
//    HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\IEXPLORE.EXE
//    (the browser the launcher found: BrowserIsDetected);
// 4. the regedit export at registryFilePath, when not null, applied on top.
//    Its lines that are not understood, and the file itself when it cannot be
//    read, are reported in one warning line each on stderr and left out.
// With TypesLoad::kAtFirstUse steps 1 and 2 wait for AddDeferredType, unless
// the file names HKEY_CLASSES_ROOT: then they are read at once, below it.
RegistryView BuildRegistryView(const std::string& mimeTypesPath, const char* registryFilePath,
                               std::u16string browserDefault, TypesLoad when = TypesLoad::kAtBuild);
// The same, with the browser found only when the file leaves its value alone.
RegistryView BuildRegistryView(const std::string& mimeTypesPath, const char* registryFilePath,
                               const std::function<std::u16string()>& findBrowser,
                               TypesLoad when = TypesLoad::kAtBuild);

// RegOpenKeyExW, RegQueryValueExW and RegCloseKey read the process-wide
// view, built at their first call from /etc/mime.types (each type at its
// first use), the browser that FindBrowser finds, and the file that
// $VELMAR_REGISTRY names.

// The browser behind the process-wide view's browser entry once that view is
// built, when the launcher found it itself; nothing when the registry file
// named the browser, or before the view is built (this call builds nothing).
std::optional<BrowserLaunch> DetectedBrowserLaunch();
