// Sending a body from the file system straight to a connection, where the
// system can, so that its bytes are not copied through the caller's buffer
// on their way. Each backend implements it: posix/loop/FileSend.cpp,
// win32/FileSend.cpp.
#pragma once

#include "platform/CAsyncSocket.h"
#include "platform/WinTypes.h"

// TRUE where SendFromFile sends at all: where it cannot, a body goes through
// the caller's buffer.
BOOL CanSendFromFile();

// The flag for the Send of the bytes that go before a SendFromFile: they wait
// for the file's first bytes instead of leaving as a small segment of their
// own. 0 where CanSendFromFile is FALSE.
extern const int kSendFlagBeforeFile;

// Sends up to count bytes of file (from CreateFileW) from its handle's
// position over the socket's connection, and moves the position past them;
// the file's end is the size it had when opened, as for ReadFile. The byte
// count, 0 when the file ends at the position (or has shrunk to it), or
// SOCKET_ERROR with the reason in WSAGetLastError (WSAEWOULDBLOCK when the
// socket is full). As after Send, a send that would block or took less than
// count leaves the next OnSend waiting until the socket can take data again.
// Unlike Send, it cannot ask to be spared SIGPIPE when the client has gone:
// the process ignores that signal (posix/shell/WinMain.cpp).
int SendFromFile(CAsyncSocket& socket, HANDLE file, int count);
