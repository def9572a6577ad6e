#include "response/GzipFraming.h"

std::array<uint8_t, kGzipHeaderSize> GzipHeader() { return {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF}; }

std::array<uint8_t, kGzipTrailerSize> GzipTrailer(uint32_t crc, uint64_t size) {
  std::array<uint8_t, kGzipTrailerSize> trailer{};
  const uint32_t isize = static_cast<uint32_t>(size);
  for (int k = 0; k < 4; ++k) {
    trailer[k] = static_cast<uint8_t>(crc >> (8 * k));
    trailer[4 + k] = static_cast<uint8_t>(isize >> (8 * k));
  }
  return trailer;
}
