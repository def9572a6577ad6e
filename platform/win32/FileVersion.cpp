#include "platform/FileVersion.h"

#include "platform/WinApi.h"

// The volume serial number and the 64-bit file index name the file; the
// index stays the same while the file is open and differs for a file put in
// its place ("BY_HANDLE_FILE_INFORMATION structure", Microsoft Learn).
BOOL GetFileVersion(HANDLE file, FileVersion& version) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return FALSE;
  const auto wide = [](DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; };
  version.volume = info.dwVolumeSerialNumber;
  version.index = wide(info.nFileIndexHigh, info.nFileIndexLow);
  version.size = static_cast<int64_t>(wide(info.nFileSizeHigh, info.nFileSizeLow));
  version.written = static_cast<int64_t>(wide(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  version.writtenTime = info.ftLastWriteTime;
  return TRUE;
}
