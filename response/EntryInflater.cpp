#include "response/EntryInflater.h"

#include "platform/WinApi.h"

#include <zlib.h>

#include <algorithm>

namespace {
constexpr size_t kInputPiece = 16 * 1024;
}  // namespace

CEntryInflater::CEntryInflater(uint64_t storedSize, uint64_t size, uint32_t crc)
    : m_stream(std::make_unique<z_stream_s>()), m_inputLeft(storedSize), m_outputLeft(size), m_expectedCrc(crc) {
  *m_stream = z_stream_s();
  // Raw deflate, as an archive stores it: no zlib header or trailer.
  m_ready = inflateInit2(m_stream.get(), -MAX_WBITS) == Z_OK;
  m_crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
}

CEntryInflater::~CEntryInflater() {
  if (m_ready) inflateEnd(m_stream.get());
}

bool CEntryInflater::ReadInput(HANDLE file) {
  if (m_inputLeft == 0) return false;
  m_input.resize(static_cast<size_t>(std::min<uint64_t>(kInputPiece, m_inputLeft)));
  DWORD read = 0;
  if (!ReadFile(file, m_input.data(), static_cast<DWORD>(m_input.size()), &read, nullptr) || read == 0) return false;
  m_inputLeft -= read;
  m_stream->next_in = m_input.data();
  m_stream->avail_in = read;
  return true;
}

int CEntryInflater::Fill(HANDLE file, BYTE* out, int room) {
  if (!m_ready || m_failed) return -1;
  if (m_outputLeft == 0 || room <= 0) return 0;
  const uInt want = static_cast<uInt>(std::min<uint64_t>(static_cast<uint64_t>(room), m_outputLeft));
  m_stream->next_out = out;
  m_stream->avail_out = want;
  while (m_stream->avail_out > 0) {
    if (m_stream->avail_in == 0 && !ReadInput(file)) break;
    const int result = inflate(m_stream.get(), Z_NO_FLUSH);
    if (result == Z_STREAM_END) break;
    if (result != Z_OK && result != Z_BUF_ERROR) break;
  }
  const uInt made = want - m_stream->avail_out;
  m_crc = static_cast<uint32_t>(crc32(m_crc, out, made));
  m_outputLeft -= made;
  // Short of the size with nothing more to come, or the last bytes made and
  // the stream not ending right: damaged, and this piece is not given out.
  if (made == 0 || (m_outputLeft == 0 && !EndsRight(file))) {
    m_failed = true;
    return -1;
  }
  return static_cast<int>(made);
}

bool CEntryInflater::EndsRight(HANDLE file) {
  // All the bytes are out; the stream must end now without making more.
  BYTE extra[16];
  for (;;) {
    m_stream->next_out = extra;
    m_stream->avail_out = sizeof extra;
    const int result = inflate(m_stream.get(), Z_NO_FLUSH);
    if (m_stream->avail_out != sizeof extra) return false;
    if (result == Z_STREAM_END) return m_crc == m_expectedCrc;
    if (result != Z_OK && result != Z_BUF_ERROR) return false;
    if (m_stream->avail_in == 0 && !ReadInput(file)) return false;
  }
}
