#include "net/ServerShared.h"

#include "conn/CRequestSocket.h"
#include "platform/WinApi.h"

#include <utility>

namespace {
HANDLE OpenForReading(const CString& path) {
  return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

HANDLE CServerShared::OpenFile(const CString& path) {
  // The same two steps as FreeDescriptor, each followed by a new try.
  HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_TOO_MANY_OPEN_FILES && m_keptFiles.CloseAll())
    file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_TOO_MANY_OPEN_FILES && m_waiting.EndOldest())
    file = OpenForReading(path);
  return file;
}

BOOL CServerShared::FreeDescriptor() { return m_keptFiles.CloseAll() || m_waiting.EndOldest(); }

void CServerShared::RequestComplete(CByteArray& output) { std::swap(output, m_spareOutput); }

void CServerShared::ConnectionEnded(CByteArray& output) {
  if (output.GetSize() > 0 && output.GetSize() <= CRequestSocket::kPieceSize) std::swap(output, m_spareOutput);
}
