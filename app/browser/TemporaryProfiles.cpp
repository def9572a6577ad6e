#include "app/browser/TemporaryProfiles.h"

#include "platform/PrivateFiles.h"
#include "platform/WinApi.h"

#include <cstdint>

namespace {

constexpr WCHAR kPrefix[] = TEXT("velmar-profile-");

bool IsHexDigit(WCHAR c) {
  return (c >= TEXT('0') && c <= TEXT('9')) || (c >= TEXT('a') && c <= TEXT('f')) ||
         (c >= TEXT('A') && c <= TEXT('F'));
}

}  // namespace

DWORD TemporaryProfileOwner(const CString& name) {
  const CString prefix(kPrefix);
  if (name.Left(prefix.GetLength()) != prefix) return 0;
  const int digits = prefix.GetLength();
  int k = digits;
  uint64_t pid = 0;
  for (; k < name.GetLength() && name[k] >= TEXT('0') && name[k] <= TEXT('9'); ++k) {
    if (k - digits == 10) return 0;
    pid = pid * 10 + static_cast<uint64_t>(name[k] - TEXT('0'));
  }
  if (k == digits || pid > UINT32_MAX || k == name.GetLength() || name[k] != TEXT('-')) return 0;
  if (++k == name.GetLength()) return 0;
  for (; k < name.GetLength(); ++k)
    if (!IsHexDigit(name[k])) return 0;
  return static_cast<DWORD>(pid);
}

CString NewTemporaryProfile(HeldFolder& folder) {
  const CString parent = TemporaryFolder();
  if (parent.IsEmpty()) return CString();
  CString stem;
  stem.Format(TEXT("%s%u-"), kPrefix, static_cast<UINT>(GetCurrentProcessId()));
  return folder.Make(parent, stem);
}

void SweepTemporaryProfiles() {
  const CString parent = TemporaryFolder();
  if (parent.IsEmpty()) return;
  for (const CString& name : FolderEntries(parent, kPrefix))
    if (TemporaryProfileOwner(name) != 0) RemoveUnheldFolder(parent + kPathSeparator + name);
}
