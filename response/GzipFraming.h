// The gzip member around an archive's deflated entry (RFC 1952): its raw
// deflate bytes are a gzip member's body as they stand, so an entry goes out
// with Content-Encoding: gzip as this header, those bytes and this trailer,
// without inflating anything. Pure.
#pragma once

#include <array>
#include <cstdint>

constexpr int kGzipHeaderSize = 10;
constexpr int kGzipTrailerSize = 8;

// ID1 ID2, CM 8 (deflate), no flags, no modification time, XFL 0, OS 255
// (unknown): nothing that would differ between two sends of the entry.
std::array<uint8_t, kGzipHeaderSize> GzipHeader();
// CRC-32 and the size modulo 2^32 of the inflated bytes, little-endian.
std::array<uint8_t, kGzipTrailerSize> GzipTrailer(uint32_t crc, uint64_t size);
