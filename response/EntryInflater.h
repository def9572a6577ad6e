// Inflating an archive's deflated entry as it is sent, for a client that does
// not accept gzip. The connection owns one per such body and asks it for
// each piece; the entry's last bytes are given out only once the deflate
// stream has ended at the entry's size with the entry's CRC-32, so that a
// damaged entry always leaves the body short of its Content-length and the
// client sees the connection end early, never a whole wrong body.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

struct z_stream_s;

class CEntryInflater {
 public:
  // An entry of storedSize deflated bytes that inflate to size bytes whose
  // CRC-32 is crc; the file it is read from stands at the entry's first byte.
  CEntryInflater(uint64_t storedSize, uint64_t size, uint32_t crc);
  ~CEntryInflater();
  CEntryInflater(const CEntryInflater&) = delete;
  CEntryInflater& operator=(const CEntryInflater&) = delete;

  // Inflates up to room bytes into out, reading the entry's deflated bytes
  // from file as it needs them. The bytes made, at least 1 while any are
  // left; 0 once all are out; -1 when the entry cannot be read or is
  // damaged (a deflate error, the wrong size or CRC), after which nothing
  // more comes.
  int Fill(HANDLE file, BYTE* out, int room);

 private:
  // Reads more deflated bytes into m_input; false when none can be had.
  bool ReadInput(HANDLE file);
  // The stream has given all the size's bytes: drives it to its end and
  // checks that it ends there with the right CRC.
  bool EndsRight(HANDLE file);

  std::unique_ptr<z_stream_s> m_stream;
  bool m_ready = false;
  bool m_failed = false;
  uint64_t m_inputLeft;
  uint64_t m_outputLeft;
  uint32_t m_expectedCrc;
  uint32_t m_crc = 0;
  std::vector<BYTE> m_input;
};
