// The registry as this platform offers it: a read-only view that stands in for
// the Windows registry, built once from what the desktop already says about
// file types and the browser, with a regedit export on top for whatever else a
// user wants to state. RegOpenKeyExW, RegQueryValueExW and RegCloseKey read
// the process-wide view.
#pragma once

#include "platform/WinTypes.h"
#include "platform/posix/browser/BrowserSearch.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// When a view reads the file types of mime.types: as it is built, or each
// extension at its first use (AddDeferredType), which keeps the reading off
// the launcher's start.
enum class TypesLoad { kAtBuild, kAtFirstUse };

// A tree of keys under the three roots HKEY_CLASSES_ROOT, HKEY_CURRENT_USER
// and HKEY_LOCAL_MACHINE. Key and value names compare with the ASCII letters
// folded; every value is a string (REG_SZ). Editing is for building only;
// once built, a view is only read, from any thread.
class RegistryView {
 public:
  using KeyId = size_t;
  static constexpr KeyId kNoKey = static_cast<KeyId>(-1);

  RegistryView();

  // The root key of a predefined handle; kNoKey for any other handle.
  static KeyId Root(HKEY predefined);
  KeyId Subkey(KeyId parent, std::u16string_view name) const;
  // The key along a '\'-separated path (empty parts are skipped); kNoKey when
  // one of them is missing.
  KeyId Find(KeyId from, std::u16string_view path) const;
  // A value's text, null when the key has no such value; "" names the
  // default value.
  const std::u16string* Value(KeyId key, std::u16string_view name) const;

  // The subkey, created when missing.
  KeyId CreateSubkey(KeyId parent, std::u16string_view name);
  // Removes the subkey with all its subkeys; a missing one is no error.
  void DeleteSubkey(KeyId parent, std::u16string_view name);
  void SetValue(KeyId key, std::u16string_view name, std::u16string_view text);
  void DeleteValue(KeyId key, std::u16string_view name);

  // Whether the browser entry's default value is still the one that
  // BuildRegistryView put there from the browser the launcher found, as
  // opposed to one the registry file set (or no value at all).
  bool BrowserIsDetected() const;

  // Puts HKEY_CLASSES_ROOT\<extension> in the view as reading all of
  // mime.types at the build would have, when the build left the file types
  // for their first use; does nothing otherwise, and for an extension asked
  // about before. It reads mime.types once, at the first call. Once the view
  // is built this is its only edit: callers that share a view across threads
  // hold a lock around it and every read.
  void AddDeferredType(std::u16string_view extension);

  // The registry calls over this view, with their Windows results.
  LONG OpenKey(HKEY key, LPCWSTR subKey, HKEY* result) const;
  LONG QueryValue(HKEY key, LPCWSTR valueName, DWORD* type, BYTE* data, DWORD* dataSize) const;
  LONG CloseKey(HKEY key) const;

 private:
  struct Node {
    std::map<std::u16string, KeyId> subkeys;      // by folded name
    std::map<std::u16string, std::u16string> values;  // by folded name
  };

  KeyId FromHandle(HKEY key) const;
  static HKEY ToHandle(KeyId key);

  friend RegistryView BuildRegistryView(const std::string&, const char*, const std::function<std::u16string()>&,
                                        TypesLoad);

  // The file types left for their first use.
  struct DeferredTypes {
    std::string path;                    // of mime.types
    std::optional<std::string> text;     // its bytes, once read
    std::set<std::u16string> lookedUp;   // extensions asked about, folded, without the dot
  };

  std::vector<Node> m_nodes;  // deleted keys stay behind, unreachable
  KeyId m_detectedBrowser = kNoKey;  // the browser key while its value is the detected one
  std::optional<DeferredTypes> m_deferredTypes;
};

// The view of:
// 1. every extension in the mime.types file at mimeTypesPath (if it can be
//    read) as HKEY_CLASSES_ROOT\.<ext> with a "Content Type" value, the first
//    type listed for the extension;
// 2. the web's types (platform/WebTypes.h), for the extensions that step 1
//    left without one;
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
