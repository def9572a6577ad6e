#include "platform/ProfileText.h"
#include "platform/WinApi.h"
#include "platform/posix/os/Utf8Text.h"
#include "platform/posix/os/WholeFile.h"

#include <algorithm>
#include <vector>

namespace {

// Copies text into the caller's room of size characters, cut to fit; returns
// what GetPrivateProfileStringW returns for a single value.
DWORD CopyValue(const CString& text, LPWSTR out, DWORD size) {
  if (size == 0) return 0;
  const DWORD length = std::min<DWORD>(static_cast<DWORD>(text.GetLength()), size - 1);
  for (DWORD i = 0; i < length; ++i) out[i] = text[static_cast<int>(i)];
  out[length] = 0;
  return length;
}

// Copies names as a list, each ended by a 0 and the list by one more; a list
// that does not fit ends with its last name cut and two 0s (result size - 2).
DWORD CopyList(const std::vector<CString>& names, LPWSTR out, DWORD size) {
  CString::Text flat;
  for (const CString& name : names) {
    flat += name.Str();
    flat += WCHAR(0);
  }
  if (size < 2) {
    if (size == 1) out[0] = 0;
    return 0;
  }
  const bool fits = flat.size() + 1 <= size;
  const DWORD length = fits ? static_cast<DWORD>(flat.size()) : size - 2;
  for (DWORD i = 0; i < length; ++i) out[i] = flat[i];
  out[length] = 0;
  if (!fits || flat.empty()) out[length + 1] = 0;
  return length;
}

void AddOnce(std::vector<CString>& names, const CString& name) {
  for (const CString& known : names)
    if (known.CompareNoCase(name) == 0) return;
  names.push_back(name);
}

}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName) {
  const std::optional<std::string> bytes = lpFileName != nullptr ? ReadWholeFile(ToUtf8(lpFileName)) : std::nullopt;
  const ProfileText text = bytes ? ReadProfileText(*bytes) : ProfileText();

  if (lpAppName == nullptr || lpKeyName == nullptr) {
    std::vector<CString> names;
    if (lpAppName == nullptr)
      for (const CString& section : text.sections) AddOnce(names, section);
    else
      for (const ProfileLine& line : text.lines)
        if (line.section.CompareNoCase(lpAppName) == 0) AddOnce(names, line.name);
    return CopyList(names, lpReturnedString, nSize);
  }

  for (const ProfileLine& line : text.lines)
    if (line.section.CompareNoCase(lpAppName) == 0 && line.name.CompareNoCase(lpKeyName) == 0)
      return CopyValue(line.value, lpReturnedString, nSize);
  CString fallback(lpDefault != nullptr ? lpDefault : TEXT(""));
  while (!fallback.IsEmpty() && fallback[fallback.GetLength() - 1] == u' ') fallback = fallback.Left(fallback.GetLength() - 1);
  return CopyValue(fallback, lpReturnedString, nSize);
}
