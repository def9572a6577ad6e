// The browser session's hooks on Windows: state under the user's local
// application data, a lock file opened without sharing, and the browser
// that App Paths registers: Edge, else Internet Explorer.
#include "platform/browser/BrowserHooks.h"

#include "platform/WinApi.h"
#include "platform/win32/browser/AppPaths.h"

#include <shlobj.h>

#include <vector>

namespace {

constexpr LPCWSTR kProfilePrefix = L"velmar-profile-";

BOOL IsFolder(const CString& path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

CString EnvironmentValue(LPCWSTR name) {
  std::vector<WCHAR> buffer(1024);
  DWORD n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
  }
  return n > 0 && n < buffer.size() ? CString(buffer.data(), static_cast<int>(n)) : CString();
}

// Removes the folder with everything in it; what cannot go stays.
void RemoveTree(const CString& folder) {
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(folder + L"\\*", &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const CString name(entry.cFileName);
      if (name == L"." || name == L"..") continue;
      const CString path = folder + L"\\" + name;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        RemoveTree(path);
      } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveDirectoryW(path);  // a junction: only the link goes, never its target
      } else {
        SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path);
      }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  RemoveDirectoryW(folder);
}

CString TempFolder() {
  WCHAR path[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, path);
  if (n == 0 || n > MAX_PATH) return CString();
  CString folder(path, static_cast<int>(n));
  while (folder.GetLength() > 3 && folder[folder.GetLength() - 1] == L'\\') folder = folder.Left(folder.GetLength() - 1);
  return folder;
}

// The owner's process id when name is a temporary profile's name
// ("velmar-profile-<pid>-<hex>"), else 0.
DWORD OwnerOf(const CString& name) {
  const CString prefix(kProfilePrefix);
  if (name.Left(prefix.GetLength()) != prefix) return 0;
  DWORD pid = 0;
  int k = prefix.GetLength();
  for (; k < name.GetLength() && name[k] >= L'0' && name[k] <= L'9' && k - prefix.GetLength() < 10; ++k)
    pid = pid * 10 + static_cast<DWORD>(name[k] - L'0');
  return k > prefix.GetLength() && k < name.GetLength() && name[k] == L'-' ? pid : 0;
}

// The session's thread makes the profile and the main thread may remove it at
// exit. A critical section, since XP has no slim reader/writer locks and this
// standard library's threads model has no std::mutex.
struct OwnProfile {
  OwnProfile() { InitializeCriticalSection(&lock); }
  ~OwnProfile() { DeleteCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  CString path;
};

class Held {
 public:
  explicit Held(CRITICAL_SECTION& section) : m_section(section) { EnterCriticalSection(&m_section); }
  ~Held() { LeaveCriticalSection(&m_section); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  CRITICAL_SECTION& m_section;
};

OwnProfile& TheOwnProfile() {
  static OwnProfile profile;
  return profile;
}

}  // namespace

CString SitesFolder() {
  // %LOCALAPPDATA% exists from Vista on; XP keeps the same folder under the
  // shell's CSIDL_LOCAL_APPDATA.
  CString folder = EnvironmentValue(L"LOCALAPPDATA");
  if (folder.IsEmpty()) {
    WCHAR path[MAX_PATH];
    if (SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, path) != S_OK) return CString();
    folder = path;
  }
  while (folder.GetLength() > 3 && folder[folder.GetLength() - 1] == L'\\') folder = folder.Left(folder.GetLength() - 1);
  return folder + L"\\Velmar\\Sites";
}

BOOL MakePrivateFolder(const CString& path) {
  // Each folder along the path, from the first below the drive or share.
  for (int at = path.Find(L'\\', 0); at >= 0; at = path.Find(L'\\', at + 1))
    if (at > 0 && path[at - 1] != L':' && path[at - 1] != L'\\') CreateDirectoryW(path.Left(at), nullptr);
  CreateDirectoryW(path, nullptr);
  return IsFolder(path);
}

BOOL ReadSmallFile(const CString& path, std::string& bytes) {
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  bytes.clear();
  char buffer[4096];
  DWORD got = 0;
  BOOL ok = TRUE;
  while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr)) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return ok;
}

BOOL WriteSmallFile(const CString& path, const std::string& bytes) {
  CString partial;
  partial.Format(L"%s.part-%u", static_cast<LPCWSTR>(path), static_cast<UINT>(GetCurrentProcessId()));
  const HANDLE file = CreateFileW(partial, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  DWORD written = 0;
  const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(file);
  if (!ok || !MoveFileExW(partial, path, MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileW(partial);
    return FALSE;
  }
  return TRUE;
}

CString PathIdentity(const CString& root) {
  // NTFS and FAT compare names without letter case; lower case reads best
  // in the state folder's name.
  CString identity = root;
  if (!identity.IsEmpty()) {
    LPWSTR text = identity.GetBuffer(identity.GetLength());
    CharLowerBuffW(text, static_cast<DWORD>(identity.GetLength()));
    identity.ReleaseBuffer(root.GetLength());
  }
  return identity;
}

BOOL FolderLock::Take(const CString& path) {
  Release();
  // Share mode 0: while this handle is open every other open of the file
  // fails with ERROR_SHARING_VIOLATION, and the system closes the handle
  // when the process ends (CreateFileW, Microsoft Learn). Without security
  // attributes the handle is not inherited by the browser.
  const HANDLE file =
      CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  m_handle = reinterpret_cast<intptr_t>(file);
  return TRUE;
}

void FolderLock::Release() {
  if (m_handle == kNone) return;
  CloseHandle(reinterpret_cast<HANDLE>(m_handle));
  m_handle = kNone;
}

BOOL ChooseBrowser(BrowserChoice& choice) {
  choice = BrowserChoice();
  choice.origin = BrowserOrigin::kFound;
  choice.quickEnd = QuickEnd::kHandOver;
  CString value, program;
  if (ReadAppPath(L"msedge.exe", value)) {
    // Edge started under a compatibility layer starts itself again without
    // it and ends the process the launcher waits for; this switch keeps it
    // the process it was started as, and ReadyBrowserEnvironment removes
    // the layer as well.
    choice.command = ProgramCommand(value, program) + L" --edge-skip-compat-layer-relaunch";
    choice.family = BrowserFamily::kChromium;
    return TRUE;
  }
  if (!ReadAppPath(L"IEXPLORE.EXE", value)) return FALSE;
  choice.command = ProgramCommand(value, program);
  // From IE 8 on a second iexplore.exe hands its page to a running one and
  // ends; -noframemerging keeps it a process of its own, as long-lived as its
  // window ("Internet Explorer Command-Line Options", Microsoft Learn). The
  // version is the file's own: the registry's Internet Explorer "Version"
  // value reads 9.11 for IE 11 (the real one moved to svcVersion with IE 10),
  // and the file is the very program that is started.
  if (!program.IsEmpty() && ProgramMajorVersion(program) >= 8) choice.command += L" -noframemerging";
  return TRUE;
}

void ReadyBrowserEnvironment() { SetEnvironmentVariableW(L"__COMPAT_LAYER", nullptr); }

CString NewTemporaryProfile() {
  const CString parent = TempFolder();
  if (parent.IsEmpty()) return CString();
  CString path;
  path.Format(L"%s\\%s%u-%08x", static_cast<LPCWSTR>(parent), kProfilePrefix,
              static_cast<UINT>(GetCurrentProcessId()), static_cast<UINT>(GetTickCount()));
  if (!CreateDirectoryW(path, nullptr)) return CString();
  OwnProfile& own = TheOwnProfile();
  Held held(own.lock);
  own.path = path;
  return path;
}

void RemoveTemporaryProfile() {
  OwnProfile& own = TheOwnProfile();
  Held held(own.lock);
  if (own.path.IsEmpty()) return;
  RemoveTree(own.path);
  own.path.Empty();
}

void SweepTemporaryProfiles() {
  const CString parent = TempFolder();
  if (parent.IsEmpty()) return;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(parent + L"\\" + kProfilePrefix + L"*", &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const DWORD owner = OwnerOf(entry.cFileName);
    if (owner == 0 || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
    // OpenProcess fails with ERROR_INVALID_PARAMETER for an id that no
    // process has; any other failure (access denied) means it runs.
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, owner);
    if (process != nullptr) {
      CloseHandle(process);
      continue;
    }
    if (GetLastError() == ERROR_INVALID_PARAMETER) RemoveTree(parent + L"\\" + entry.cFileName);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
}
