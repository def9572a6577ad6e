// The launcher's own files on Windows: state under the user's local
// application data, a lock file opened without sharing, and held folders in
// the user's temporary folder.
#include "platform/FolderLock.h"
#include "platform/HeldFolder.h"
#include "platform/PrivateFiles.h"

#include "platform/WinApi.h"

#include <shlobj.h>

#include <vector>

namespace {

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

// The folder itself opened: a handle to a folder needs backup semantics
// (CreateFileW, "Directories", Microsoft Learn). share 0 asks for it alone,
// which fails with ERROR_SHARING_VIOLATION while another handle is open.
HANDLE OpenFolder(const CString& path, DWORD share) {
  return CreateFileW(path, GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
  // Each folder along the path, from the first below the drive or share;
  // the first refusal other than "it is there already" is what stopped it.
  DWORD refusal = ERROR_SUCCESS;
  const auto make = [&refusal](const CString& folder) {
    if (!CreateDirectoryW(folder, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS && refusal == ERROR_SUCCESS)
      refusal = GetLastError();
  };
  for (int at = path.Find(L'\\', 0); at >= 0; at = path.Find(L'\\', at + 1))
    if (at > 0 && path[at - 1] != L':' && path[at - 1] != L'\\') make(path.Left(at));
  make(path);
  if (IsFolder(path)) return TRUE;
  SetLastError(refusal != ERROR_SUCCESS ? refusal : ERROR_DIRECTORY);
  return FALSE;
}

BOOL BrowserCanOpenPath(const CString&) { return TRUE; }

// Without MOVEFILE_REPLACE_EXISTING a move onto an existing name fails, and a
// folder moves within its volume ("MoveFileExW function", Microsoft Learn).
BOOL MoveFolder(const CString& from, const CString& to) { return MoveFileExW(from, to, 0); }

void RemoveSmallFile(const CString& path) { DeleteFileW(path); }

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
  DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(file);
  if (ok && MoveFileExW(partial, path, MOVEFILE_REPLACE_EXISTING)) return TRUE;
  if (error == ERROR_SUCCESS) error = GetLastError();
  DeleteFileW(partial);
  SetLastError(error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT);
  return FALSE;
}

CString FailureReason() {
  const DWORD error = GetLastError();
  WCHAR text[512] = {};
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                                 sizeof text / sizeof text[0], nullptr);
  CString reason(text, static_cast<int>(n));
  // The system's messages end in a line end, which a note's own line follows.
  reason.TrimRight();
  if (reason.IsEmpty()) reason.Format(L"error %u", static_cast<UINT>(error));
  return reason;
}

void WriteNote(const CString& line) {
  // A program of the Windows subsystem has a standard error only where its
  // starter gave it one (a redirection); without, the note goes nowhere.
  const HANDLE out = GetStdHandle(STD_ERROR_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  const CString text = line + L"\r\n";
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, text.GetLength(), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return;
  std::vector<char> bytes(static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, text, text.GetLength(), bytes.data(), n, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(out, bytes.data(), static_cast<DWORD>(n), &written, nullptr);
}

CString PathIdentity(const CString& path) {
  // NTFS and FAT compare names without letter case; lower case reads best
  // in the state folder's name.
  CString identity = path;
  if (!identity.IsEmpty()) {
    LPWSTR text = identity.GetBuffer(identity.GetLength());
    CharLowerBuffW(text, static_cast<DWORD>(identity.GetLength()));
    identity.ReleaseBuffer(path.GetLength());
  }
  return identity;
}

FolderLock::Taking FolderLock::Take(const CString& path) {
  Release();
  // Share mode 0: while this handle is open every other open of the file
  // fails with ERROR_SHARING_VIOLATION, and the system closes the handle
  // when the process ends (CreateFileW, Microsoft Learn). Without security
  // attributes the handle is not inherited by the browser.
  const HANDLE file =
      CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_SHARING_VIOLATION ? Taking::kHeldElsewhere : Taking::kFailed;
  m_handle = reinterpret_cast<intptr_t>(file);
  return Taking::kTaken;
}

void FolderLock::Release() {
  if (m_handle == kNone) return;
  CloseHandle(reinterpret_cast<HANDLE>(m_handle));
  m_handle = kNone;
}

CString TemporaryFolder() { return TempFolder(); }

CString HeldFolder::Make(const CString& parent, const CString& stem) {
  if (m_handle.load(std::memory_order_acquire) != kNone) return CString();
  CString path;
  path.Format(L"%s\\%s%08x", static_cast<LPCWSTR>(parent), static_cast<LPCWSTR>(stem),
              static_cast<UINT>(GetTickCount()));
  // Made under a name that no sweep takes, held open, and only then given
  // its own; the handle shares deletion, which lets the folder be renamed.
  const CString making = path + L".new";
  if (!CreateDirectoryW(making, nullptr)) return CString();
  const HANDLE folder = OpenFolder(making, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (folder == INVALID_HANDLE_VALUE || !MoveFileExW(making, path, 0)) {
    if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
    RemoveDirectoryW(making);
    return CString();
  }
  m_path = path;
  m_handle.store(reinterpret_cast<intptr_t>(folder), std::memory_order_release);
  return path;
}

void HeldFolder::Remove() {
  const intptr_t folder = m_handle.exchange(kNone, std::memory_order_acq_rel);
  if (folder == kNone) return;
  // Let go first: a folder with an open handle is only marked for deletion.
  CloseHandle(reinterpret_cast<HANDLE>(folder));
  RemoveTree(m_path);
}

std::vector<CString> FolderEntries(const CString& folder, const CString& prefix) {
  std::vector<CString> names;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(folder + L"\\" + prefix + L"*", &entry);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    names.push_back(entry.cFileName);
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return names;
}

void RemoveUnheldFolder(const CString& path) {
  if (!IsFolder(path)) return;
  // A folder that no one holds open has no launcher; any other failure
  // (held, access denied) leaves it.
  const HANDLE alone = OpenFolder(path, 0);
  if (alone == INVALID_HANDLE_VALUE) return;
  CloseHandle(alone);
  RemoveTree(path);
}
