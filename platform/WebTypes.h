// The media types the files of a web page need, in one table for every
// backend. Browsers refuse module scripts and WebAssembly served under any
// other type and ignore style sheets served as text/plain, a type that many
// Windows machines keep for .js in HKEY_CLASSES_ROOT, left there by editors.
#pragma once

#include "platform/WinTypes.h"

#include <span>

// How far a web type goes against the system's file-type registry.
enum class WebTypeUse {
  kDefault,        // only a default where there is no system registry (the POSIX backend's view)
  kWhereMissing,   // also where the registry names no type for the extension
  kOverPlainText,  // and where it names text/plain
};

struct WebType {
  LPCWSTR extension;  // with its leading '.'
  LPCWSTR type;
  WebTypeUse use;
};

std::span<const WebType> WebTypes();

// The type a file with this extension (letter case ignored) is served with
// when the registry names registryType for it (null: no key, or no
// "Content Type" value): the web's type where the table's use says so,
// otherwise registryType. Null when neither names one.
LPCWSTR WebMediaType(LPCWSTR extension, LPCWSTR registryType);
