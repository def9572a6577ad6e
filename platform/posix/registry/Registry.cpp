#include "platform/posix/registry/Registry.h"

#include "platform/FileTypes.h"
#include "platform/WinApi.h"
#include "platform/posix/registry/MimeTypes.h"
#include "platform/posix/registry/RegistryFile.h"

#include <cstdlib>
#include <mutex>

namespace {

void AddFileTypes(RegistryView& view, const std::string& mimeTypesPath) {
  AddMimeTypes(view, mimeTypesPath);
  AddBuiltInTypes(view);
}

}  // namespace

RegistryView BuildRegistryView(const std::string& mimeTypesPath, const char* registryFilePath, TypesLoad when) {
  RegistryView view;
  RegistryView::KeyId parent = RegistryView::kNoKey;
  RegistryView::KeyId key = RegistryView::kNoKey;
  // Tells whether the file named HKEY_CLASSES_ROOT.
  const auto build = [&](TypesLoad types, RegistryFileWarnings warnings) {
    view = RegistryView();
    // The built-in types lie under the file either way; mime.types, read
    // later, takes its place above them extension by extension.
    if (types == TypesLoad::kAtBuild)
      AddFileTypes(view, mimeTypesPath);
    else
      AddBuiltInTypes(view);
    // A mark in the browser's value before the file shows whether the file
    // set or removed it, or the key.
    parent = RegistryView::Root(HKEY_LOCAL_MACHINE);
    for (const char16_t* name : {u"SOFTWARE", u"Microsoft", u"Windows", u"CurrentVersion", u"App Paths"})
      parent = view.CreateSubkey(parent, name);
    key = view.CreateSubkey(parent, u"IEXPLORE.EXE");
    view.SetValue(key, u"", u"");
    view.m_browserMark = key;
    if (registryFilePath == nullptr) return false;
    return ApplyRegistryFile(view, registryFilePath, warnings);
  };
  // A file that edits the file types needs all of them below its edits:
  // then they are read at once after all, and the file applied again (its
  // warnings were given the first time).
  if (build(when, RegistryFileWarnings::kReport) && when == TypesLoad::kAtFirstUse) {
    when = TypesLoad::kAtBuild;
    build(when, RegistryFileWarnings::kQuiet);
  }
  if (when == TypesLoad::kAtFirstUse) view.m_deferredTypes.emplace().path = mimeTypesPath;
  view.m_browserLeftAlone = view.BrowserMarkStands();
  view.m_browserMark = RegistryView::kNoKey;
  if (view.m_browserLeftAlone) {
    view.DeleteValue(key, u"");
    if (view.m_nodes[key].values.empty() && view.m_nodes[key].subkeys.empty()) view.DeleteSubkey(parent, u"IEXPLORE.EXE");
  }
  return view;
}

namespace {

// The process-wide view: a file type read at its first use changes it, so
// every call holds the lock, whichever thread it comes from.
struct ProcessView {
  std::mutex lock;
  RegistryView view = BuildRegistryView("/etc/mime.types", std::getenv("VELMAR_REGISTRY"), TypesLoad::kAtFirstUse);
};

ProcessView& TheProcessView() {
  static ProcessView process;
  return process;
}

// The first key name of a path below a root, as Find reads it.
std::u16string_view FirstKeyName(std::u16string_view path) {
  while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
  return path.substr(0, path.find(u'\\'));
}

}  // namespace

// The view is built once, and a type left for its first use is read from
// mime.types, itself read once, as the build would have read it.
BOOL FileTypesStayFixed() { return TRUE; }

bool RegistryLeavesBrowserToSearch() {
  ProcessView& process = TheProcessView();
  std::lock_guard<std::mutex> lock(process.lock);
  return process.view.BrowserLeftAlone();
}

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/, REGSAM /*samDesired*/, HKEY* phkResult) {
  ProcessView& process = TheProcessView();
  std::lock_guard<std::mutex> lock(process.lock);
  if (hKey == HKEY_CLASSES_ROOT && lpSubKey != nullptr) process.view.AddDeferredType(FirstKeyName(lpSubKey));
  return process.view.OpenKey(hKey, lpSubKey, phkResult);
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                      DWORD* lpcbData) {
  if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
  ProcessView& process = TheProcessView();
  std::lock_guard<std::mutex> lock(process.lock);
  return process.view.QueryValue(hKey, lpValueName, lpType, lpData, lpcbData);
}

LONG RegCloseKey(HKEY hKey) {
  ProcessView& process = TheProcessView();
  std::lock_guard<std::mutex> lock(process.lock);
  return process.view.CloseKey(hKey);
}
