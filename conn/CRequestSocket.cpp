// The connection's own job: receive framing, the output buffer, the send pump
// and the end of the connection.
#include "conn/CRequestSocket.h"

#include "conn/WaitingConnections.h"
#include "platform/WinApi.h"
#include "platform/Winsock.h"
#include "request/CRequest.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {
// How much input beyond the request is read and dropped at one time; a client
// that keeps sending cannot hold the loop.
constexpr int kDropLimit = 64 * 1024;
}  // namespace

const CRuntimeClass CRequestSocket::classCRequestSocket = {"CRequestSocket", &CAsyncSocket::classCAsyncSocket,
                                                           nullptr};
const CRuntimeClass* CRequestSocket::GetRuntimeClass() const { return &classCRequestSocket; }

CRequestSocket::CRequestSocket(CServerSettings* server) : m_server(server) { m_buffer.SetSize(kBufferSize); }

CRequestSocket::~CRequestSocket() {
  StopWaiting();
  if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
  if (m_request != nullptr) m_request->Release();
}

void CRequestSocket::WaitForRequest(CWaitingConnections& list) { list.Add(this); }

void CRequestSocket::StopWaiting() {
  if (m_waiting.list != nullptr) m_waiting.list->Remove(this);
}

LONG CRequestSocket::AddRef() { return ++m_refs; }

LONG CRequestSocket::Release() {
  LONG refs = --m_refs;
  if (refs == 0) delete this;
  return refs;
}

void CRequestSocket::OnReceive(int) {
  if (m_phase == PhaseDone) {
    // A notification queued before the switch to sending: whatever the client
    // sent beyond its request is dropped, the response left as it is.
    DropWaitingInput();
    return;
  }
  if (m_request == nullptr) {
    m_request = new (std::nothrow) CRequest();
    if (m_request == nullptr) {
      shutdown(m_hSocket, SD_BOTH);
      Release();
      return;
    }
  }

  int n = Receive(m_buffer.GetData(), m_buffer.GetSize(), 0);
  if (n == SOCKET_ERROR) return;

  LONG position = 0;
  if (m_phase == PhaseRequestLine || m_phase == PhaseHeaders) {
    while (ExtractLine(m_buffer, n, position)) {
      if (m_line.IsEmpty()) {
        m_phase = PhaseBody;
        break;
      }
      HandleLine();
    }
    m_headerBytes += position;
    if (m_headerBytes > kMaxHeaderSection) {
      RefuseHeaderSection();
      return;
    }
    if (m_phase == PhaseBody) {
      // The body begins right behind the blank line, in the same bytes.
      if (ReadContentLength())
        CollectBody(n, position);
      else
        m_phase = PhaseDone;
    }
  } else if (m_phase == PhaseBody) {
    CollectBody(n, 0);
  }

  if (m_phase == PhaseDone) {
    StopWaiting();
    // The received bytes are discarded; the storage stays for the output.
    m_buffer.SetSize(0);
    Dispatch();
    AsyncSelect(FD_WRITE | FD_CLOSE);
  }
}

BOOL CRequestSocket::ExtractLine(CByteArray& buffer, LONG count, LONG& position) {
  // Taken a run at a time, up to the next line feed or the end of the bytes.
  const BYTE* bytes = buffer.GetData();
  const void* feed = std::memchr(bytes + position, '\n', static_cast<size_t>(count - position));
  LONG end = feed != nullptr ? static_cast<LONG>(static_cast<const BYTE*>(feed) - bytes) : count;
  const int kept = m_line.GetLength();
  WCHAR* out = m_line.GetBuffer(kept + (end - position)) + kept;
  int added = 0;
  // Most runs end in the line's one carriage return: then the rest widens
  // in one plain pass.
  LONG last = end > position && bytes[end - 1] == '\r' ? end - 1 : end;
  if (std::memchr(bytes + position, '\r', static_cast<size_t>(last - position)) == nullptr) {
    for (LONG i = position; i < last; ++i) out[added++] = static_cast<WCHAR>(bytes[i]);
  } else {
    for (LONG i = position; i < end; ++i)
      if (bytes[i] != '\r') out[added++] = static_cast<WCHAR>(bytes[i]);
  }
  m_line.ReleaseBuffer(kept + added);
  position = feed != nullptr ? end + 1 : count;
  return feed != nullptr ? TRUE : FALSE;
}

BOOL CRequestSocket::ReadContentLength() {
  CString value = m_request->LookupHeader(TEXT("Content-Length"));
  if (value.IsEmpty()) return FALSE;
  value.TrimLeft();
  int i = 0;
  bool negative = false;
  if (i < value.GetLength() && (value[i] == u'+' || value[i] == u'-')) negative = value[i++] == u'-';
  // 32-bit arithmetic without a range check: larger values wrap.
  uint32_t number = 0;
  for (; i < value.GetLength() && value[i] >= u'0' && value[i] <= u'9'; ++i) number = number * 10 + (value[i] - u'0');
  if (negative) number = 0u - number;
  m_request->m_contentLength = static_cast<LONG>(number);
  return TRUE;
}

void CRequestSocket::CollectBody(LONG count, LONG position) {
  LONG incoming = count - position;
  m_bodyReceived += incoming;
  // The body is counted whole but kept only up to the limit, so memory stays
  // bounded whatever length the client declares.
  LONG keep = std::min(m_request->m_contentLength, static_cast<LONG>(kMaxKeptBody)) - m_request->m_body.GetSize();
  if (keep > 0) m_request->m_body.Append(m_buffer.GetData() + position, std::min(keep, incoming));
  if (m_bodyReceived >= m_request->m_contentLength) {
    if (m_request->m_body.GetSize() > m_request->m_contentLength) m_request->m_body.SetSize(m_request->m_contentLength);
    m_phase = PhaseDone;
  }
}

LONG CRequestSocket::AppendToOutput(const CString& text) { return AppendToOutput(text, text.GetLength()); }

LONG CRequestSocket::AppendToOutput(LPCWSTR text) {
  return AppendToOutput(text, static_cast<int>(std::char_traits<WCHAR>::length(text)));
}

LONG CRequestSocket::AppendToOutput(const WCHAR* text, int n) {
  // Everything the server writes itself is ASCII, which converts to itself
  // byte for byte; a registry's text may not be, and goes through the code
  // page, which can make more bytes than characters.
  int ascii = 0;
  while (ascii < n && text[ascii] < 0x80) ++ascii;
  int bytes = ascii;
  if (ascii < n) bytes += WideCharToMultiByte(CP_THREAD_ACP, 0, text + ascii, n - ascii, nullptr, 0, nullptr, nullptr);
  if (m_bufferUsed + bytes > m_buffer.GetSize())
    m_buffer.SetSize(m_bufferUsed + (bytes / kPieceSize) * kPieceSize + kPieceSize);
  BYTE* out = m_buffer.GetData() + m_bufferUsed;
  for (int i = 0; i < ascii; ++i) out[i] = static_cast<BYTE>(text[i]);
  if (ascii < n)
    WideCharToMultiByte(CP_THREAD_ACP, 0, text + ascii, n - ascii, reinterpret_cast<LPSTR>(out + ascii), bytes - ascii,
                        nullptr, nullptr);
  m_bufferUsed += bytes;
  return m_buffer.GetSize() - m_bufferUsed;
}

void CRequestSocket::LoadFileChunk() {
  // A header section that filled the buffer leaves the whole file to the pump.
  if (m_bufferUsed == m_buffer.GetSize()) return;
  ReadFilePiece(m_bufferUsed);
}

void CRequestSocket::ReadFilePiece(LONG at) {
  DWORD want = static_cast<DWORD>(std::min<int64_t>(m_buffer.GetSize() - at, m_fileLeft));
  DWORD read = 0;
  if (want > 0 && ReadFile(m_file, m_buffer.GetData() + at, want, &read, nullptr) && read > 0) {
    m_bufferUsed = at + static_cast<LONG>(read);
    m_fileLeft -= read;
  } else {
    CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
  }
}

void CRequestSocket::OnSend(int) {
  int sent = Send(m_buffer.GetData(), m_bufferUsed, 0);
  if (sent == SOCKET_ERROR) {
    if (WSAGetLastError() == WSAEWOULDBLOCK) {
      AsyncSelect(FD_WRITE | FD_CLOSE);
      return;
    }
    EndConnection();
    return;
  }
  if (sent < m_bufferUsed) {
    // The unsent rest moves to the front and the buffer keeps its size, so the
    // refills after a slow reader are still whole pieces.
    std::memmove(m_buffer.GetData(), m_buffer.GetData() + sent, static_cast<size_t>(m_bufferUsed - sent));
    m_bufferUsed -= sent;
    AsyncSelect(FD_WRITE | FD_CLOSE);
    return;
  }
  if (m_file != INVALID_HANDLE_VALUE) ReadFilePiece(0);
  if (m_file != INVALID_HANDLE_VALUE) {
    // Selecting write notifications on a socket that can take data brings the
    // next OnSend at once: this keeps the pump going.
    AsyncSelect(FD_WRITE | FD_CLOSE);
    return;
  }
  EndConnection();
}

void CRequestSocket::OnClose(int) { Release(); }

void CRequestSocket::EndConnection() {
  // Unread input at close would reset the connection under the response the
  // client has not read yet.
  DropWaitingInput();
  shutdown(m_hSocket, SD_BOTH);
  Release();
}

void CRequestSocket::DropWaitingInput() {
  BYTE scratch[kBufferSize];
  for (int dropped = 0; dropped < kDropLimit;) {
    int n = Receive(scratch, kBufferSize, 0);
    if (n <= 0) return;
    dropped += n;
  }
}

void CRequestSocket::RefuseHeaderSection() {
  StopWaiting();
  m_phase = PhaseDone;
  m_line.Empty();
  m_buffer.SetSize(0);
  SendBareStatus(400);
  AsyncSelect(FD_WRITE | FD_CLOSE);
}
