#include "platform/FileSend.h"

#include "platform/posix/loop/EventLoop.h"
#include "platform/posix/loop/SocketRegistration.h"
#include "platform/posix/os/FileObject.h"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

BOOL CanSendFromFile() { return TRUE; }

// Accepted connections are corked already (TCP_CORK, set on the listener in
// CAsyncSocket::Accept), which holds these bytes too; MSG_MORE says it again
// for this one send, so that the header section waits for the file's first
// bytes even on a connection that is not corked.
const int kSendFlagBeforeFile = MSG_MORE;

int SendFromFile(CAsyncSocket& socket, HANDLE file, int count) {
  FileObject* source = HandleAs<FileObject>(file);
  if (source == nullptr || count < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  SocketRegistration* reg = socket.m_registration;
  if (reg != nullptr) reg->ShutdownNow();
  // From the handle's own position, never the descriptor's: a kept file's
  // descriptor is shared by every request that takes it in turn.
  off_t at = static_cast<off_t>(source->offset);
  const size_t want = static_cast<size_t>(std::clamp<int64_t>(source->info.st_size - source->offset, 0, count));
  ssize_t n = 0;
  if (want > 0) {
    do {
      n = sendfile(socket.m_hSocket, source->fd, &at, want);
    } while (n < 0 && errno == EINTR);
  }
  if (n > 0) source->offset += n;
  // Nothing sent of something asked is the file's end (it shrank): a full
  // socket would have said it would block.
  if (reg != nullptr && n != 0) EventLoop::Current().SendReturned(reg, n, want);
  return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}
