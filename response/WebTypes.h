// The media types the files of a web page need, whatever the system's
// file-type registry says. Browsers refuse module scripts and WebAssembly
// served under any other type and ignore style sheets served as text/plain, a
// type that many Windows machines keep for .js in HKEY_CLASSES_ROOT, left
// there by editors.
#pragma once

#include "platform/WinTypes.h"

// How far a web type goes against the system's file-type registry.
enum class WebTypeUse {
  kWhereMissing,   // where the registry names no type for the extension
  kOverPlainText,  // also where it names text/plain
};

// The type a file with this extension (letter case ignored) is served with
// when the registry names registryType for it (null: no key, or no
// "Content Type" value): the web's type where the table's use says so,
// otherwise registryType. Null when neither names one.
LPCWSTR WebMediaType(LPCWSTR extension, LPCWSTR registryType);
