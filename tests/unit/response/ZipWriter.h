// Writes small ZIP archives for the tests of the archive reader, with the
// places of their records, so that a test can damage one field.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace test {

struct ZipFile {
  std::string name;
  std::string data;
  bool deflate = false;
};

struct WrittenZip {
  std::string bytes;
  std::vector<size_t> local;    // each entry's local header
  std::vector<size_t> central;  // each entry's central header
  size_t end = 0;               // the end-of-central-directory record
};

inline void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
inline void Put64(std::string& s, uint64_t v) {
  Put32(s, static_cast<uint32_t>(v));
  Put32(s, static_cast<uint32_t>(v >> 32));
}
inline void Set16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void Set32(std::string& s, size_t at, uint32_t v) {
  Set16(s, at, v & 0xFFFF);
  Set16(s, at + 2, v >> 16);
}

inline std::string RawDeflate(const std::string& data) {
  z_stream z = {};
  if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline uint32_t Crc(const std::string& data) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// The archive after prefix (the program it is appended to); with zip64, its
// end is written as ZIP64 records with the usual record's fields all ones.
inline WrittenZip WriteZip(const std::vector<ZipFile>& files, const std::string& prefix = "", bool zip64 = false) {
  WrittenZip zip;
  std::string& s = zip.bytes;
  s = prefix;
  std::vector<std::string> stored;
  for (const ZipFile& f : files) {
    stored.push_back(f.deflate ? RawDeflate(f.data) : f.data);
    zip.local.push_back(s.size());
    Put32(s, 0x04034b50);
    Put16(s, 20);
    Put16(s, 0x0800);
    Put16(s, f.deflate ? 8 : 0);
    Put32(s, 0);
    Put32(s, Crc(f.data));
    Put32(s, static_cast<uint32_t>(stored.back().size()));
    Put32(s, static_cast<uint32_t>(f.data.size()));
    Put16(s, static_cast<uint32_t>(f.name.size()));
    Put16(s, 0);
    s += f.name;
    s += stored.back();
  }
  const size_t directory = s.size();
  for (size_t k = 0; k < files.size(); ++k) {
    const ZipFile& f = files[k];
    zip.central.push_back(s.size());
    Put32(s, 0x02014b50);
    Put16(s, 0x031E);
    Put16(s, 20);
    Put16(s, 0x0800);
    Put16(s, f.deflate ? 8 : 0);
    Put32(s, 0);
    Put32(s, Crc(f.data));
    Put32(s, static_cast<uint32_t>(stored[k].size()));
    Put32(s, static_cast<uint32_t>(f.data.size()));
    Put16(s, static_cast<uint32_t>(f.name.size()));
    Put16(s, zip64 ? 12 : 0);
    Put16(s, 0);
    Put16(s, 0);
    Put16(s, 0);
    Put32(s, 0);
    Put32(s, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(zip.local[k] - prefix.size()));
    s += f.name;
    if (zip64) {
      Put16(s, 0x0001);
      Put16(s, 8);
      Put64(s, zip.local[k] - prefix.size());
    }
  }
  const size_t size = s.size() - directory;
  if (zip64) {
    const size_t record = s.size();
    Put32(s, 0x06064b50);
    Put64(s, 44);
    Put16(s, 45);
    Put16(s, 45);
    Put32(s, 0);
    Put32(s, 0);
    Put64(s, files.size());
    Put64(s, files.size());
    Put64(s, size);
    Put64(s, directory - prefix.size());
    Put32(s, 0x07064b50);
    Put32(s, 0);
    Put64(s, record - prefix.size());
    Put32(s, 1);
  }
  zip.end = s.size();
  Put32(s, 0x06054b50);
  Put16(s, 0);
  Put16(s, 0);
  Put16(s, zip64 ? 0xFFFF : static_cast<uint32_t>(files.size()));
  Put16(s, zip64 ? 0xFFFF : static_cast<uint32_t>(files.size()));
  Put32(s, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(size));
  Put32(s, zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(directory - prefix.size()));
  Put16(s, 0);
  return zip;
}

}  // namespace test
