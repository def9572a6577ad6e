#include "platform/FileSend.h"

#include "platform/Winsock.h"

// TransmitFile would be the call, but on the workstation editions of Windows
// it runs at most two transmissions at a time and queues the rest
// (Microsoft Learn, "TransmitFile function", remarks): a page's parallel
// requests would wait for each other. Bodies go through the buffer.
BOOL CanSendFromFile() { return FALSE; }

const int kSendFlagBeforeFile = 0;

int SendFromFile(CAsyncSocket&, HANDLE, int) {
  WSASetLastError(WSAEOPNOTSUPP);
  return SOCKET_ERROR;
}
