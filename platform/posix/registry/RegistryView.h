// The registry view: a tree of keys and string values that stands in for the
// Windows registry, with the registry calls' results over it. Registry.h
// builds it; RegistryFile.h and MimeTypes.h read what goes into it.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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

  // A key or value name with its ASCII letters folded, as names compare.
  static std::u16string Folded(std::u16string_view name);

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

  // Whether the registry file left the browser entry alone: it neither set
  // nor removed the default value of App Paths\IEXPLORE.EXE, nor the key. The
  // view then holds no value there, and the launcher finds the browser itself.
  bool BrowserLeftAlone() const { return m_browserLeftAlone; }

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
  // Hash and compare names as their folded forms do, so that a name is
  // looked up as it is given, without making its folded copy first.
  struct FoldedHash {
    using is_transparent = void;
    size_t operator()(std::u16string_view name) const;
  };
  struct FoldedEqual {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const;
  };
  struct NamedValue {
    std::u16string name;  // folded
    std::u16string text;
  };
  struct Node {
    std::unordered_map<std::u16string, KeyId, FoldedHash, FoldedEqual> subkeys;  // by folded name
    // A key holds a value or two: a list searched in order costs less than
    // hashing the name.
    std::vector<NamedValue> values;
  };
  // Where values holds name; values.size() when it does not.
  static size_t ValueIndex(const std::vector<NamedValue>& values, std::u16string_view name);

  KeyId FromHandle(HKEY key) const;
  static HKEY ToHandle(KeyId key);

  friend RegistryView BuildRegistryView(const std::string&, const char*, TypesLoad);

  // While the view is built: whether the mark put in the browser entry before
  // the registry file is still there.
  bool BrowserMarkStands() const;

  // The file types left for their first use.
  struct DeferredTypes {
    std::string path;                    // of mime.types
    std::optional<std::string> text;     // its bytes, once read
    // Extensions asked about, folded, without the dot.
    std::unordered_set<std::u16string, FoldedHash, FoldedEqual> lookedUp;
  };

  std::vector<Node> m_nodes;  // deleted keys stay behind, unreachable
  KeyId m_browserMark = kNoKey;  // the browser key while its value is the mark
  bool m_browserLeftAlone = false;
  std::optional<DeferredTypes> m_deferredTypes;
};
