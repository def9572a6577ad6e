#include "net/ServerShared.h"

#include "conn/CRequestSocket.h"
#include "platform/WinApi.h"

#include <utility>

namespace {
// Others may read the file, and rename or delete it, while it is sent: an
// editor's save that moves this file aside (ReplaceFileW, or a rename to a
// backup name) and puts a new one in its place goes through, and the send
// goes on with the old file's bytes. Writing into it stays refused, so the
// size and times read at the start hold to the end.
HANDLE OpenForReading(const CString& path) {
  return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

HANDLE CServerShared::OpenFile(const CString& path) {
  // The same two steps as FreeDescriptor, each followed by a new try.
  HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_TOO_MANY_OPEN_FILES && m_keptFiles.CloseAll())
    file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_TOO_MANY_OPEN_FILES &&
      (m_closing.EndOldest() || m_waiting.EndOldest()))
    file = OpenForReading(path);
  return file;
}

BOOL CServerShared::FreeDescriptor() {
  return m_keptFiles.CloseAll() || m_closing.EndOldest() || m_waiting.EndOldest();
}

void CServerShared::RequestComplete(CByteArray& output) { std::swap(output, m_spareOutput); }

void CServerShared::ConnectionEnded(CByteArray& output) {
  if (output.GetSize() > 0 && output.GetSize() <= CRequestSocket::kPieceSize) std::swap(output, m_spareOutput);
}
