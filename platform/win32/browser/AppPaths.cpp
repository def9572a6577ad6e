#include "platform/win32/browser/AppPaths.h"

#include "platform/WinApi.h"

#include <winver.h>

#include <vector>

namespace {

constexpr LPCWSTR kAppPaths = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
// Room for the value's text, as much as the browser's path was ever given.
constexpr DWORD kValueChars = 500;

// The %NAME% references of text replaced by the environment's values
// (ExpandEnvironmentStringsW, which gives the size it needs, with the zero,
// when the room is short).
CString Expanded(const CString& text) {
  std::vector<WCHAR> buffer(static_cast<size_t>(text.GetLength()) + 64);
  for (;;) {
    const DWORD n = ExpandEnvironmentStringsW(text, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return text;
    if (n <= buffer.size()) return CString(buffer.data());
    buffer.resize(n);
  }
}

BOOL ReadDefaultValue(const CString& keyName, REGSAM view, CString& value) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS) return FALSE;
  WCHAR data[kValueChars];
  DWORD size = sizeof data;
  DWORD type = REG_NONE;
  const LONG result = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return FALSE;
  // The value's text runs to its first zero character or the end of its data.
  const int chars = static_cast<int>(size / sizeof(WCHAR));
  int length = 0;
  while (length < chars && data[length] != 0) ++length;
  value = CString(data, length);
  if (type == REG_EXPAND_SZ) value = Expanded(value);
  return TRUE;
}

BOOL IsFile(const CString& path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

BOOL ReadAppPath(LPCWSTR program, CString& value) {
  const CString keyName = CString(kAppPaths) + program;
  // KEY_WOW64_64KEY is ignored by 32-bit Windows, where the one view is the
  // 64-bit view's stand-in ("Accessing an Alternate Registry View",
  // Microsoft Learn); XP SP3 knows the flag.
  return ReadDefaultValue(keyName, KEY_WOW64_64KEY, value) || ReadDefaultValue(keyName, KEY_WOW64_32KEY, value);
}

WORD ProgramMajorVersion(const CString& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return 0;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path, 0, size, block.data())) return 0;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
      length < sizeof *fixed || fixed->dwSignature != VS_FFI_SIGNATURE)
    return 0;
  return HIWORD(fixed->dwFileVersionMS);
}

CString ProgramCommand(const CString& value, CString& programPath) {
  CString unquoted = value;
  if (unquoted.GetLength() >= 2 && unquoted[0] == L'"' && unquoted[unquoted.GetLength() - 1] == L'"')
    unquoted = unquoted.Mid(1, unquoted.GetLength() - 2);
  programPath = IsFile(unquoted) ? unquoted : CString();
  if (programPath.IsEmpty() || value[0] == L'"' || programPath.Find(L' ') < 0) return value;
  return CString(L"\"") + programPath + L"\"";
}
