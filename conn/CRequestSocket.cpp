#include "conn/CRequestSocket.h"

#include "conn/ServerActivity.h"
#include "conn/WaitingConnections.h"
#include "platform/FileSend.h"
#include "platform/WinApi.h"
#include "platform/Winsock.h"
#include "response/CKeptFiles.h"
#include "response/CResponse.h"
#include "response/EntryInflater.h"
#include "response/ServerSettings.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

namespace {
// How much input beyond the request is read and dropped at one time; a client
// that keeps sending cannot hold the loop.
constexpr int kDropLimit = 64 * 1024;

// The output's size once bytes more are appended behind used pending ones:
// as it is while they fit, else the pending bytes, plus the new ones rounded
// down to a multiple of the piece size, plus one piece.
LONG GrownSize(LONG size, LONG used, LONG bytes) {
  if (used + bytes <= size) return size;
  return used + (bytes / CRequestSocket::kPieceSize) * CRequestSocket::kPieceSize + CRequestSocket::kPieceSize;
}
}  // namespace

const CRuntimeClass CRequestSocket::classCRequestSocket = {"CRequestSocket", &CAsyncSocket::classCAsyncSocket,
                                                           nullptr};
const CRuntimeClass* CRequestSocket::GetRuntimeClass() const { return &classCRequestSocket; }

CRequestSocket::CRequestSocket(CServerSettings& server) : m_server(server) {}

CRequestSocket::~CRequestSocket() {
  StopWaiting();
  // Storage of one piece stays with the server for the next connection; a
  // larger one goes, so that the server keeps no more than a piece at rest.
  if (m_buffer.GetSize() > 0 && m_buffer.GetSize() <= kPieceSize) std::swap(m_buffer, m_server.SpareOutput());
  m_server.KeptFiles().Give(std::move(m_filePath), m_file);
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
  if (m_parser.Phase() == ParsePhase::Done) {
    // A notification queued before the switch to sending: whatever the client
    // sent beyond its request is dropped, the response left as it is.
    DropWaitingInput();
    return;
  }
  if (!m_parser.Begin()) {
    shutdown(m_hSocket, SD_BOTH);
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
  CResponse response(m_server);
  if (result == ParseResult::Complete)
    response.Answer(*m_parser.Request());
  else
    response.Refuse(CRequestParser::kRefusalStatus);
  StartSending(response.Head(), response.TakeBody());
}

void CRequestSocket::StartSending(const CHeaderSection& head, ResponseBody body) {
  // The output takes over the storage an ended connection left, if any.
  std::swap(m_buffer, m_server.SpareOutput());
  m_buffer.SetSize(0);
  AppendToOutput(head);
  m_file = body.file;
  m_fileLeft = body.length;
  m_filePath = std::move(body.path);
  m_entry = std::move(body.entry);
  bool inflated = false;
  if (m_entry && m_file != INVALID_HANDLE_VALUE) {
    const std::string& prefix = m_entry->prefix;
    m_buffer.SetSize(GrownSize(m_buffer.GetSize(), m_bufferUsed, static_cast<LONG>(prefix.size())));
    std::memcpy(m_buffer.GetData() + m_bufferUsed, prefix.data(), prefix.size());
    m_bufferUsed += static_cast<LONG>(prefix.size());
    inflated = m_entry->inflater != nullptr;
  }
  if (m_file != INVALID_HANDLE_VALUE && !inflated && m_fileLeft > m_server.SendFromFileAbove() && CanSendFromFile())
    m_bodyRoute = BodyRoute::FromFile;
  // A header section that filled the buffer leaves the whole file to the pump.
  else if (m_file != INVALID_HANDLE_VALUE && m_bufferUsed < m_buffer.GetSize())
    ReadFilePiece(m_bufferUsed);
  AsyncSelect(FD_WRITE | FD_CLOSE);
}

void CRequestSocket::AppendToOutput(const CHeaderSection& head) {
  // Everything the server writes itself is ASCII, which converts to itself
  // byte for byte; a registry's text may not be, and goes through the code
  // page, which can make more bytes than characters. The text goes in at
  // once as if it were ASCII, sized by its pieces' lengths, and one pass both
  // narrows it and tells, without stopping early, so that it runs wide.
  const CString::View text = head.Text();
  const LONG size = m_buffer.GetSize();
  const LONG used = m_bufferUsed + static_cast<LONG>(text.size());
  if (used > size) m_buffer.SetSize(AsciiGrownSize(head));
  BYTE* out = m_buffer.GetData() + m_bufferUsed;
  WCHAR bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    bits |= text[i];
    out[i] = static_cast<BYTE>(text[i]);
  }
  if (bits < 0x80) {
    m_bufferUsed = used;
    return;
  }
  // Beyond ASCII: back to the size before, and piece by piece in bytes.
  m_buffer.SetSize(size);
  for (int i = 0; i < head.PieceCount(); ++i) AppendPiece(head.Piece(i));
}

LONG CRequestSocket::AsciiGrownSize(const CHeaderSection& head) const {
  LONG size = m_buffer.GetSize();
  const size_t length = head.Text().size();
  // An output with no room left grows at its first piece that is not empty,
  // by one piece when the text is shorter than that, and all the rest fits
  // behind it: the usual header section into the emptied buffer.
  if (m_bufferUsed == size && length < static_cast<size_t>(kPieceSize)) return m_bufferUsed + kPieceSize;
  LONG grown = m_bufferUsed;
  for (int i = 0; i < head.PieceCount(); ++i) {
    const LONG bytes = static_cast<LONG>(head.Piece(i).size());
    size = GrownSize(size, grown, bytes);
    grown += bytes;
  }
  return size;
}

void CRequestSocket::AppendPiece(CString::View text) {
  const WCHAR* chars = text.data();
  const int n = static_cast<int>(text.size());
  int ascii = 0;
  while (ascii < n && chars[ascii] < 0x80) ++ascii;
  int bytes = ascii;
  if (ascii < n) bytes += WideCharToMultiByte(CP_THREAD_ACP, 0, chars + ascii, n - ascii, nullptr, 0, nullptr, nullptr);
  m_buffer.SetSize(GrownSize(m_buffer.GetSize(), m_bufferUsed, bytes));
  BYTE* out = m_buffer.GetData() + m_bufferUsed;
  for (int i = 0; i < ascii; ++i) out[i] = static_cast<BYTE>(chars[i]);
  if (ascii < n)
    WideCharToMultiByte(CP_THREAD_ACP, 0, chars + ascii, n - ascii, reinterpret_cast<LPSTR>(out + ascii), bytes - ascii,
                        nullptr, nullptr);
  m_bufferUsed += bytes;
}

void CRequestSocket::ReadFilePiece(LONG at) {
  DWORD want = static_cast<DWORD>(std::min<int64_t>(m_buffer.GetSize() - at, m_fileLeft));
  if (m_entry) {
    ReadEntryPiece(at, want);
    return;
  }
  DWORD read = 0;
  if (want > 0 && ReadFile(m_file, m_buffer.GetData() + at, want, &read, nullptr) && read > 0) {
    m_bufferUsed = at + static_cast<LONG>(read);
    m_fileLeft -= read;
  } else {
    m_server.KeptFiles().Give(std::move(m_filePath), m_file);
    m_file = INVALID_HANDLE_VALUE;
  }
}

void CRequestSocket::ReadEntryPiece(LONG at, DWORD want) {
  DWORD read = 0;
  bool got = false;
  if (want > 0 && m_entry->inflater) {
    // A damaged entry gives nothing more, and the body ends short.
    const int made = m_entry->inflater->Fill(m_file, m_buffer.GetData() + at, static_cast<int>(want));
    got = made > 0;
    read = got ? static_cast<DWORD>(made) : 0;
  } else if (want > 0) {
    got = ReadFile(m_file, m_buffer.GetData() + at, want, &read, nullptr) && read > 0;
  }
  if (got) {
    m_bufferUsed = at + static_cast<LONG>(read);
    m_fileLeft -= read;
    if (m_fileLeft == 0) AppendSuffix(m_bufferUsed);
  } else {
    m_server.KeptFiles().Give(std::move(m_filePath), m_file);
    m_file = INVALID_HANDLE_VALUE;
    // Only a body read whole gets its suffix: one cut short stays short.
    if (m_fileLeft == 0) AppendSuffix(at);
    m_entry.reset();
  }
}

void CRequestSocket::AppendSuffix(LONG at) {
  std::string& suffix = m_entry->suffix;
  if (suffix.empty()) return;
  const LONG bytes = static_cast<LONG>(suffix.size());
  if (m_buffer.GetSize() < at + bytes) m_buffer.SetSize(at + bytes);
  std::memcpy(m_buffer.GetData() + at, suffix.data(), suffix.size());
  m_bufferUsed = at + bytes;
  suffix.clear();
}

void CRequestSocket::OnSend(int) {
  const bool fromFile = m_bodyRoute == BodyRoute::FromFile && m_file != INVALID_HANDLE_VALUE;
  if (m_bufferUsed > 0) {
    int sent = Send(m_buffer.GetData(), m_bufferUsed, fromFile ? kSendFlagBeforeFile : 0);
    if (sent == SOCKET_ERROR) {
      if (WSAGetLastError() == WSAEWOULDBLOCK) {
        AsyncSelect(FD_WRITE | FD_CLOSE);
        return;
      }
      EndConnection();
      return;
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
      return;
    }
    m_bufferUsed = 0;
  }
  if (fromFile) {
    SendFileRest();
    return;
  }
  if (m_file != INVALID_HANDLE_VALUE) ReadFilePiece(0);
  // The file's last piece may have left its suffix pending.
  if (m_file != INVALID_HANDLE_VALUE || m_bufferUsed > 0) {
    // Selecting write notifications on a socket that can take data brings the
    // next OnSend at once: this keeps the pump going.
    AsyncSelect(FD_WRITE | FD_CLOSE);
    return;
  }
  EndConnection();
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
    // All out: a suffix goes through the buffer, after which the pump ends.
    if (m_entry && !m_entry->suffix.empty()) {
      m_server.KeptFiles().Give(std::move(m_filePath), m_file);
      m_file = INVALID_HANDLE_VALUE;
      AppendSuffix(0);
      m_entry.reset();
      AsyncSelect(FD_WRITE | FD_CLOSE);
      return;
    }
  }
  // Out, or the file ended short of its announced length (the connection
  // ends after what it had, as on the read path), or the send failed.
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
