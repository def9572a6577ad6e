#include "conn/CRequestSocket.h"

#include "conn/ClosingConnections.h"
#include "conn/ConnectionHost.h"
#include "conn/ServerActivity.h"
#include "conn/WaitingConnections.h"
#include "platform/FileSend.h"
#include "platform/WinApi.h"
#include "platform/Winsock.h"
#include "response/CResponse.h"
#include "response/EntryInflater.h"
#include "response/SiteConfig.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

namespace {
// How much input beyond the request is read and dropped at one time; a client
// that keeps sending cannot hold the loop.
constexpr int kDropLimit = 64 * 1024;

// Room for bytes, in whole pieces: at least one, so that the file's start
// has room behind a usual header section.
LONG WholePieces(LONG bytes) {
  const LONG piece = CRequestSocket::kPieceSize;
  return bytes <= piece ? piece : (bytes + piece - 1) / piece * piece;
}
}  // namespace

const CRuntimeClass CRequestSocket::classCRequestSocket = {"CRequestSocket", &CAsyncSocket::classCAsyncSocket};
const CRuntimeClass* CRequestSocket::GetRuntimeClass() const { return &classCRequestSocket; }

CRequestSocket::CRequestSocket(const SiteConfig& site, CConnectionHost& host) : m_site(site), m_host(host) {}

CRequestSocket::~CRequestSocket() {
  StopWaiting();
  m_host.ConnectionEnded(m_buffer);
  BodyDone();
  // Closed here rather than by the base, so that the figures count the
  // connection ended only once its socket is.
  Close();
  if (m_activity != nullptr) m_activity->Closed();
}

void CRequestSocket::WaitForRequest(CWaitingConnections& list) { list.Add(this); }

void CRequestSocket::CountIn(CServerActivity& activity) {
  m_activity = &activity;
  activity.Opened();
}

void CRequestSocket::StopWaiting() {
  if (m_waiting.list != nullptr) m_waiting.list->Remove(this);
}

void CRequestSocket::Release() { delete this; }

void CRequestSocket::OnReceive(int) {
  if (m_state != State::kWaitingForRequest) {
    // A notification queued before the switch to sending: whatever the client
    // sent beyond its request is dropped, the response left as it is.
    DropWaitingInput();
    return;
  }
  if (!m_parser.Begin()) {
    ShutdownBeforeClose();
    Release();
    return;
  }

  // The parser keeps what it needs of each read: the bytes can go with the call.
  BYTE received[kBufferSize];
  int n = Receive(received, kBufferSize, 0);
  if (n == SOCKET_ERROR) return;

  const ParseResult result = m_parser.Feed(received, n);
  if (result == ParseResult::NeedMore) return;
  StopWaiting();
  CResponse response(m_site, m_host);
  if (result == ParseResult::Complete)
    response.Answer(*m_parser.Request());
  else
    response.Refuse(CRequestParser::kRefusalStatus);
  StartSending(response.Head(), response.TakeBody());
}

void CRequestSocket::StartSending(const CHeaderSection& head, ResponseBody body) {
  m_host.RequestComplete(m_buffer);
  WriteHead(head.Text());
  m_file = body.file;
  // A HEAD keeps the length it announced but sends no file.
  m_fileLeft = m_file == INVALID_HANDLE_VALUE ? 0 : body.length;
  m_filePath = std::move(body.path);
  m_entry = std::move(body.entry);
  if (m_entry) PutFraming(m_entry->prefix, m_bufferUsed);
  if (m_file == INVALID_HANDLE_VALUE) {
    m_state = State::kSendingBuffer;
  } else if (m_entry && m_entry->inflater) {
    m_state = State::kSendingInflated;
    if (m_bufferUsed < m_buffer.GetSize()) InflatePiece(m_bufferUsed);
  } else if (m_fileLeft > m_site.sendFromFileAbove && CanSendFromFile()) {
    m_state = State::kSendingHeadBeforeFile;
  } else {
    m_state = State::kSendingBuffer;
    // A header section that filled the buffer leaves the whole file to the pump.
    if (m_bufferUsed < m_buffer.GetSize()) ReadFilePiece(m_bufferUsed);
  }
  AsyncSelect(FD_WRITE | FD_CLOSE);
}

void CRequestSocket::WriteHead(CString::View text) {
  // Everything the server writes itself is ASCII, which converts to itself
  // byte for byte; a registry's or the site's text may not be, and goes
  // through the code page, which can make more bytes than characters. The
  // copy runs over all of the text and ORs the characters together instead
  // of stopping at the first that is not ASCII: without a branch in it, the
  // compiler vectorises the loop. Written so, with the output sized once,
  // it brought a 1 KiB request from 16,389 to 15,995 user-space
  // instructions (bench/profile.sh callgrind), against a copy that stopped
  // at the first character beyond ASCII and grew the output piece by piece.
  const LONG length = static_cast<LONG>(text.size());
  m_buffer.SetSize(WholePieces(length));
  BYTE* out = m_buffer.GetData();
  WCHAR bits = 0;
  for (LONG i = 0; i < length; ++i) {
    bits |= text[static_cast<size_t>(i)];
    out[i] = static_cast<BYTE>(text[static_cast<size_t>(i)]);
  }
  m_bufferUsed = length;
  if (bits < 0x80) return;
  const int bytes = WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  m_buffer.SetSize(WholePieces(bytes));
  m_bufferUsed = WideCharToMultiByte(CP_THREAD_ACP, 0, text.data(), length, reinterpret_cast<LPSTR>(m_buffer.GetData()),
                                     bytes, nullptr, nullptr);
}

void CRequestSocket::ReadFilePiece(LONG at) {
  DWORD want = static_cast<DWORD>(std::min<int64_t>(m_buffer.GetSize() - at, m_fileLeft));
  DWORD read = 0;
  if (want > 0 && ReadFile(m_file, m_buffer.GetData() + at, want, &read, nullptr) && read > 0) {
    m_bufferUsed = at + static_cast<LONG>(read);
    m_fileLeft -= read;
  } else {
    // Only a body read whole gets its entry's trailer: one cut short stays
    // short, and the client sees the connection end early.
    if (m_entry && m_fileLeft == 0) PutFraming(m_entry->suffix, at);
    BodyDone();
  }
}

void CRequestSocket::InflatePiece(LONG at) {
  const int want = static_cast<int>(std::min<int64_t>(m_buffer.GetSize() - at, m_fileLeft));
  const int made = want > 0 ? m_entry->inflater->Fill(m_file, m_buffer.GetData() + at, want) : 0;
  if (made > 0) {
    m_bufferUsed = at + made;
    m_fileLeft -= made;
  } else {
    BodyDone();
  }
}

void CRequestSocket::PutFraming(std::string& framing, LONG at) {
  if (framing.empty()) return;
  const LONG end = at + static_cast<LONG>(framing.size());
  if (m_buffer.GetSize() < end) m_buffer.SetSize(WholePieces(end));
  std::memcpy(m_buffer.GetData() + at, framing.data(), framing.size());
  m_bufferUsed = end;
  framing.clear();
}

void CRequestSocket::BodyDone() {
  m_host.GiveBackFile(std::move(m_filePath), m_file);
  m_file = INVALID_HANDLE_VALUE;
}

void CRequestSocket::OnSend(int) {
  switch (m_state) {
    case State::kWaitingForRequest:
      return;
    case State::kSendingBuffer:
    case State::kSendingInflated: {
      const Sent sent = SendPending(0);
      if (sent == Sent::kWait) return;
      if (sent == Sent::kFailed) {
        EndConnection();
        return;
      }
      if (m_file != INVALID_HANDLE_VALUE) {
        if (m_state == State::kSendingInflated)
          InflatePiece(0);
        else
          ReadFilePiece(0);
        // Pending bytes again: the next piece, or the trailer after the last.
        if (m_bufferUsed > 0) {
          // Selecting write notifications on a socket that can take data
          // brings the next OnSend at once: this keeps the pump going, one
          // send per notification.
          AsyncSelect(FD_WRITE | FD_CLOSE);
          return;
        }
      }
      // A file that ended short of its announced length leaves the client
      // waiting for the rest: only the close tells it there is none.
      if (m_fileLeft == 0)
        ResponseOut();
      else
        EndConnection();
      return;
    }
    case State::kSendingHeadBeforeFile: {
      const Sent sent = SendPending(kSendFlagBeforeFile);
      if (sent == Sent::kFailed) {
        EndConnection();
        return;
      }
      if (sent == Sent::kWait) return;
      m_state = State::kSendingFromFile;
      SendFileRest();
      return;
    }
    case State::kSendingFromFile:
      SendFileRest();
      return;
    case State::kWaitingForClientClose:
      return;
  }
}

CRequestSocket::Sent CRequestSocket::SendPending(int flags) {
  const int sent = Send(m_buffer.GetData(), m_bufferUsed, flags);
  if (sent == SOCKET_ERROR) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return Sent::kFailed;
    AsyncSelect(FD_WRITE | FD_CLOSE);
    return Sent::kWait;
  }
  if (sent > 0 && m_activity != nullptr && !m_countedAnswered) {
    m_countedAnswered = true;
    m_activity->Answered();
  }
  if (sent < m_bufferUsed) {
    // The unsent rest moves to the front and the buffer keeps its size, so
    // the refills after a slow reader are still whole pieces.
    std::memmove(m_buffer.GetData(), m_buffer.GetData() + sent, static_cast<size_t>(m_bufferUsed - sent));
    m_bufferUsed -= sent;
    AsyncSelect(FD_WRITE | FD_CLOSE);
    return Sent::kWait;
  }
  m_bufferUsed = 0;
  return Sent::kAll;
}

void CRequestSocket::SendFileRest() {
  // One call per write notification: it takes what the socket has room for.
  const int want = static_cast<int>(std::min<int64_t>(m_fileLeft, INT_MAX));
  const int sent = SendFromFile(*this, m_file, want);
  if (sent == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
    AsyncSelect(FD_WRITE | FD_CLOSE);
    return;
  }
  if (sent > 0) {
    m_fileLeft -= sent;
    if (m_fileLeft > 0) {
      AsyncSelect(FD_WRITE | FD_CLOSE);
      return;
    }
    // A gzip member's trailer follows its deflated bytes through the buffer.
    if (m_entry) {
      BodyDone();
      PutFraming(m_entry->suffix, 0);
      m_state = State::kSendingBuffer;
      AsyncSelect(FD_WRITE | FD_CLOSE);
      return;
    }
    ResponseOut();
    return;
  }
  // The file ended short of its announced length (the connection ends after
  // what it had, as on the read path), or the send failed.
  EndConnection();
}

void CRequestSocket::OnClose(int) {
  // The client's close after the whole response: the server's side follows
  // it, a passive close that leaves no TIME_WAIT here ("Graceful Shutdown,
  // Linger Options, and Socket Closure", Microsoft Learn).
  if (m_state == State::kWaitingForClientClose) {
    EndConnection();
    return;
  }
  Release();
}

void CRequestSocket::ResponseOut() {
  if (!kOwnTimeWaitBlocksRebind) {
    EndConnection();
    return;
  }
  // Whichever side closes first keeps its end in TIME_WAIT, for up to four
  // minutes on Windows; the response said "Connection: close" and marks its
  // end by its length, so the client has all of it and closes (RFC 9112,
  // 9.6). The file goes back now, free for an editor while the client
  // takes its time.
  BodyDone();
  m_state = State::kWaitingForClientClose;
  m_host.ClosingConnections().Add(this);
  AsyncSelect(FD_READ | FD_CLOSE);
}

void CRequestSocket::EndConnection() {
  // Unread input at close would reset the connection under the response the
  // client has not read yet.
  DropWaitingInput();
  ShutdownBeforeClose();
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
