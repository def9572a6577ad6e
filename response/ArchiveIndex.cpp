#include "response/ArchiveIndex.h"

#include "res/resource.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kMaxComment = 0xFFFF;
// A signer pads the file to 8 bytes before its certificate table.
constexpr size_t kMaxAlignment = 7;
constexpr uint16_t kZip64Extra = 0x0001;
// General-purpose flags: bit 0 encrypted, bit 6 strongly encrypted, bit 3
// sizes and CRC in a data descriptor behind the data (0 in the local header).
constexpr uint16_t kEncryptedFlags = 0x0041;
constexpr uint16_t kDescriptorFlag = 0x0008;

uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const unsigned char* p) { return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16; }
uint64_t U64(const unsigned char* p) { return U32(p) | static_cast<uint64_t>(U32(p + 4)) << 32; }

char Folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The order of the index: names compared byte by byte with ASCII letters
// folded, so that names that differ only in case stand side by side and a
// folder's entries follow one another.
int CompareFolded(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  // Names mostly share their start, which is passed over eight bytes at a
  // time; bytes are folded only where they differ.
  size_t i = 0;
  for (uint64_t x = 0, y = 0; i + 8 <= n; i += 8) {
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) break;
  }
  for (; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const unsigned char x = static_cast<unsigned char>(Folded(a[i]));
    const unsigned char y = static_cast<unsigned char>(Folded(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool Equal(std::string_view a, std::string_view b, bool ignoreCase) {
  return ignoreCase ? CompareFolded(a, b) == 0 : a == b;
}

// Well-formed UTF-8 by its lead and continuation bytes.
bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t more = 0;
    if (c >= 0x80) {
      if (c >= 0xC2 && c <= 0xDF) more = 1;
      else if (c >= 0xE0 && c <= 0xEF) more = 2;
      else if (c >= 0xF0 && c <= 0xF4) more = 3;
      else return false;
    }
    if (text.size() - i - 1 < more) return false;
    for (size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

// Why a part of a name (between '/'s) cannot be a name of a folder's, or 0.
UINT PartFault(std::string_view part) {
  if (part == "..") return IDS_ZIP_NAME_PARENT;
  if (part.empty() || part == ".") return IDS_ZIP_NAME_PARTS;
  return 0;
}

// Why a name cannot be served as a path below the content, or 0. A folder's
// own entry ends in '/', which is not part of its name here. One pass over
// the bytes: start-up reads every name of the archive.
UINT NameFault(std::string_view name) {
  if (name.empty()) return IDS_ZIP_NAME_PARTS;
  if (name[0] == '/' || (name.size() >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z')))
    return IDS_ZIP_NAME_ABSOLUTE;
  bool wide = false;
  UINT fault = 0;
  size_t partStart = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80) {
      wide = true;
    } else if (c < 0x20 || c == 0x7F) {
      return IDS_ZIP_NAME_CONTROL;
    } else if (c == '\\') {
      return IDS_ZIP_NAME_BACKSLASH;
    } else if (c == '/') {
      // The first part's fault, once every byte is known to be plain.
      if (fault == 0) fault = PartFault(name.substr(partStart, i - partStart));
      partStart = i + 1;
    }
  }
  if (fault == 0) fault = PartFault(name.substr(partStart));
  if (fault != 0) return fault;
  if (wide && !IsUtf8(name)) return IDS_ZIP_NAME_UTF8;
  return 0;
}

struct Directory {
  uint64_t start = 0;  // where the central directory begins in the file
  uint64_t size = 0;
  uint64_t entries = 0;
  uint64_t base = 0;  // what the archive's own offsets count from
};

// The end record's place: the last signature whose comment runs to end, or
// to no more than a signer's alignment of zeros before it.
bool FindEndRecord(ArchiveBytes& bytes, uint64_t end, uint64_t& at, std::vector<unsigned char>& tail) {
  if (end < kEndSize) return false;
  const uint64_t span = std::min<uint64_t>(end, kEndSize + kMaxComment + kMaxAlignment);
  tail.resize(static_cast<size_t>(span));
  if (!bytes.ReadAt(end - span, tail.data(), tail.size())) return false;
  for (size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
    if (U32(&tail[i]) != kEndSignature) continue;
    const size_t recordEnd = i + kEndSize + U16(&tail[i + 20]);
    if (recordEnd > tail.size() || tail.size() - recordEnd > kMaxAlignment) continue;
    if (std::any_of(tail.begin() + static_cast<std::ptrdiff_t>(recordEnd), tail.end(), [](unsigned char c) { return c != 0; }))
      continue;
    at = end - span + i;
    tail.erase(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

// The central directory's place, from the end record at `at` (its bytes in
// record) and the ZIP64 records before it where its fields overflow.
UINT ReadDirectory(ArchiveBytes& bytes, uint64_t at, const unsigned char* record, Directory& dir, UINT& where) {
  where = IDS_ZIP_END_RECORD;
  uint64_t entries = U16(record + 10);
  uint64_t size = U32(record + 12);
  uint64_t offset = U32(record + 16);
  uint64_t directoryEnd = at;
  if (U16(record + 4) != 0 || U16(record + 6) != 0 || U16(record + 8) != U16(record + 10)) return IDS_ZIP_SPLIT;
  if (entries == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
    unsigned char locator[kZip64LocatorSize];
    unsigned char end64[kZip64EndSize];
    if (at < kZip64LocatorSize + kZip64EndSize || !bytes.ReadAt(at - kZip64LocatorSize, locator, sizeof locator) ||
        U32(locator) != kZip64LocatorSignature)
      return IDS_ZIP_CUT;
    if (U32(locator + 4) != 0 || U32(locator + 16) > 1) return IDS_ZIP_SPLIT;
    // The record stands right before its locator, as every writer puts it;
    // its extensible data, which nothing here needs, would come between.
    const uint64_t end64At = at - kZip64LocatorSize - kZip64EndSize;
    if (!bytes.ReadAt(end64At, end64, sizeof end64) || U32(end64) != kZip64EndSignature ||
        U64(end64 + 4) != kZip64EndSize - 12)
      return IDS_ZIP_CUT;
    if (U32(end64 + 16) != 0 || U32(end64 + 20) != 0 || U64(end64 + 24) != U64(end64 + 32)) return IDS_ZIP_SPLIT;
    entries = U64(end64 + 32);
    size = U64(end64 + 40);
    offset = U64(end64 + 48);
    directoryEnd = end64At;
  }
  // The archive may follow other bytes (the program it is appended to): its
  // offsets then count from where it begins, which the directory's own place
  // tells.
  where = IDS_ZIP_DIRECTORY;
  if (size > directoryEnd || offset > directoryEnd - size) return IDS_ZIP_CUT;
  if (entries > size / kCentralSize) return IDS_ZIP_CUT;
  dir.start = directoryEnd - size;
  dir.size = size;
  dir.entries = entries;
  dir.base = dir.start - offset;
  return 0;
}

// Reads the ZIP64 extra field's values for the fields that overflowed.
bool ReadZip64Extra(const unsigned char* extra, size_t length, uint64_t& size, uint64_t& storedSize,
                    uint64_t& localOffset) {
  for (size_t at = 0; at + 4 <= length;) {
    const uint16_t id = U16(extra + at);
    const size_t dataLength = U16(extra + at + 2);
    if (at + 4 + dataLength > length) return false;
    if (id == kZip64Extra) {
      const unsigned char* p = extra + at + 4;
      size_t left = dataLength;
      for (uint64_t* field : {&size, &storedSize, &localOffset}) {
        if (*field != 0xFFFFFFFF) continue;
        if (left < 8) return false;
        *field = U64(p);
        p += 8;
        left -= 8;
      }
      return true;
    }
    at += 4 + dataLength;
  }
  return size != 0xFFFFFFFF && storedSize != 0xFFFFFFFF && localOffset != 0xFFFFFFFF;
}

}  // namespace

ArchiveFound ArchiveIndex::Read(ArchiveBytes& bytes, uint64_t end, ArchiveFault& fault) {
  m_entries.clear();
  fault = ArchiveFault();
  std::vector<unsigned char> buffer;
  uint64_t at = 0;
  if (!FindEndRecord(bytes, end, at, buffer)) return ArchiveFound::kNone;

  // The entry being read, which a fault names.
  std::string_view current;
  const auto damaged = [&](UINT reason) {
    if (fault.record == 0 && fault.entry.empty()) fault.entry = std::string(current);
    m_entries.clear();
    m_names.reset();
    fault.reason = reason;
    return ArchiveFound::kDamaged;
  };
  Directory dir;
  UINT where = 0;
  if (const UINT reason = ReadDirectory(bytes, at, buffer.data(), dir, where)) {
    fault.record = where;
    return damaged(reason);
  }
  // Looked at in place where the file is mapped, else read whole: the
  // directory is what the index is made of, some 50 bytes an entry.
  fault.record = IDS_ZIP_DIRECTORY;
  const size_t directorySize = static_cast<size_t>(dir.size);
  std::unique_ptr<unsigned char[]> directoryCopy;
  const unsigned char* directory = bytes.View(dir.start, directorySize);
  if (directory == nullptr) {
    directoryCopy.reset(new unsigned char[directorySize + 1]);
    if (!bytes.ReadAt(dir.start, directoryCopy.get(), directorySize)) return damaged(IDS_ZIP_CUT);
    directory = directoryCopy.get();
  }
  // The names go into one block as large as the directory, of which only
  // what they fill is ever touched, and so given memory.
  m_names.reset(new char[directorySize + 1]);
  size_t namesUsed = 0;

  m_entries.reserve(static_cast<size_t>(dir.entries));
  std::vector<std::string_view> folders;
  std::vector<char> localName;
  unsigned char localCopy[kLocalSize];
  size_t p = 0;
  for (uint64_t k = 0; k < dir.entries; ++k) {
    fault.record = IDS_ZIP_DIRECTORY;
    if (directorySize - p < kCentralSize || U32(&directory[p]) != kCentralSignature) return damaged(IDS_ZIP_CUT);
    const unsigned char* h = &directory[p];
    const size_t nameLength = U16(h + 28);
    const size_t extraLength = U16(h + 30);
    const size_t commentLength = U16(h + 32);
    if (directorySize - p - kCentralSize < nameLength + extraLength + commentLength) return damaged(IDS_ZIP_CUT);
    std::string_view name(reinterpret_cast<const char*>(h + kCentralSize), nameLength);
    fault.record = 0;
    current = name;
    const uint16_t flags = U16(h + 8);
    const uint16_t method = U16(h + 10);
    ArchiveEntry entry;
    entry.crc = U32(h + 16);
    entry.storedSize = U32(h + 20);
    entry.size = U32(h + 24);
    uint64_t localOffset = U32(h + 42);
    if (U16(h + 34) != 0 && U16(h + 34) != 0xFFFF) return damaged(IDS_ZIP_SPLIT);
    if (!ReadZip64Extra(h + kCentralSize + nameLength, extraLength, entry.size, entry.storedSize, localOffset))
      return damaged(IDS_ZIP_CUT);
    p += kCentralSize + nameLength + extraLength + commentLength;

    if (flags & kEncryptedFlags) return damaged(IDS_ZIP_ENCRYPTED);
    if (method != 0 && method != 8) {
      fault.other = std::to_string(method);
      return damaged(IDS_ZIP_METHOD);
    }
    entry.method = static_cast<EntryMethod>(method);
    const bool folder = !name.empty() && name.back() == '/';
    if (folder) name.remove_suffix(1);
    if (const UINT reason = NameFault(name)) return damaged(reason);
    if (entry.method == EntryMethod::kStored && entry.storedSize != entry.size) return damaged(IDS_ZIP_SIZES);

    // The local header must say what the directory says, and the data lie
    // between it and the directory.
    if (localOffset > dir.start - dir.base || dir.start - dir.base - localOffset < kLocalSize) return damaged(IDS_ZIP_OUTSIDE);
    const uint64_t localAt = dir.base + localOffset;
    const unsigned char* local = bytes.View(localAt, kLocalSize);
    if (local == nullptr) {
      if (!bytes.ReadAt(localAt, localCopy, sizeof localCopy)) return damaged(IDS_ZIP_OUTSIDE);
      local = localCopy;
    }
    const size_t localNameLength = U16(local + 26);
    if (U32(local) != kLocalSignature || U16(local + 8) != method || ((U16(local + 6) ^ flags) & kEncryptedFlags) ||
        localNameLength != nameLength)
      return damaged(IDS_ZIP_LOCAL_DIFFERS);
    if (!(U16(local + 6) & kDescriptorFlag)) {
      const uint32_t localStored = U32(local + 18);
      const uint32_t localSize = U32(local + 22);
      if (U32(local + 14) != entry.crc || (localStored != 0xFFFFFFFF && localStored != entry.storedSize) ||
          (localSize != 0xFFFFFFFF && localSize != entry.size))
        return damaged(IDS_ZIP_LOCAL_DIFFERS);
    }
    entry.dataOffset = localAt + kLocalSize + localNameLength + U16(local + 28);
    if (entry.dataOffset > dir.start || dir.start - entry.dataOffset < entry.storedSize) return damaged(IDS_ZIP_OUTSIDE);
    const void* storedName = bytes.View(localAt + kLocalSize, localNameLength);
    if (storedName == nullptr) {
      localName.resize(localNameLength);
      if (!bytes.ReadAt(localAt + kLocalSize, localName.data(), localNameLength)) return damaged(IDS_ZIP_OUTSIDE);
      storedName = localName.data();
    }
    if (std::memcmp(storedName, h + kCentralSize, nameLength) != 0) return damaged(IDS_ZIP_LOCAL_DIFFERS);

    if (folder) {
      // Looked at only while the directory is.
      folders.push_back(name);
    } else {
      std::memcpy(m_names.get() + namesUsed, name.data(), name.size());
      entry.name = std::string_view(m_names.get() + namesUsed, name.size());
      namesUsed += name.size();
      m_entries.push_back(entry);
    }
  }

  // Names given twice, or in two letter cases, would serve one of them by
  // chance (on Windows, whose names ignore case, either one); a file that is
  // also a folder could not exist in the folder the archive stands for.
  // bundle.sh writes the entries in this order already: one pass over
  // neighbours tells both that and the first clash; entries in another
  // order are sorted, and the pass runs again.
  const auto firstClash = [this](bool& sorted) {
    for (size_t k = 1; k < m_entries.size(); ++k) {
      const int order = CompareFolded(m_entries[k - 1].name, m_entries[k].name);
      if (order == 0) return k;
      if (order > 0) {
        sorted = false;
        return size_t{0};
      }
    }
    return size_t{0};
  };
  bool sorted = true;
  size_t clash = firstClash(sorted);
  if (!sorted) {
    std::sort(m_entries.begin(), m_entries.end(),
              [](const ArchiveEntry& a, const ArchiveEntry& b) { return CompareFolded(a.name, b.name) < 0; });
    clash = firstClash(sorted);
  }
  if (clash != 0) {
    const std::string_view earlier = m_entries[clash - 1].name;
    const std::string_view name = m_entries[clash].name;
    fault.entry = std::string(name);
    if (earlier == name) return damaged(IDS_ZIP_TWICE);
    fault.other = std::string(earlier);
    return damaged(IDS_ZIP_CASE);
  }
  // Every folder an entry stands in must not be a file: each is looked up
  // once where the entries' folder changes, and the entries of one folder
  // mostly stand together.
  std::string_view previous;
  for (const ArchiveEntry& entry : m_entries) {
    const std::string_view name(entry.name);
    const size_t slash = name.rfind('/');
    const std::string_view parent = slash == std::string_view::npos ? std::string_view() : name.substr(0, slash);
    if (parent == previous) continue;
    previous = parent;
    for (size_t at = parent.size(); at != std::string_view::npos && at > 0; at = parent.rfind('/', at - 1)) {
      if (Find(parent.substr(0, at), true) != nullptr) {
        fault.entry = std::string(parent.substr(0, at));
        return damaged(IDS_ZIP_FILE_AND_FOLDER);
      }
      if (at == 0) break;
    }
  }
  for (const std::string_view folder : folders) {
    if (Find(folder, true) != nullptr) {
      fault.entry = std::string(folder);
      return damaged(IDS_ZIP_FILE_AND_FOLDER);
    }
  }
  fault = ArchiveFault();
  m_entries.shrink_to_fit();
  return ArchiveFound::kRead;
}

const ArchiveEntry* ArchiveIndex::Find(std::string_view name, bool ignoreCase) const {
  const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), name, [](const ArchiveEntry& entry, std::string_view key) {
    return CompareFolded(entry.name, key) < 0;
  });
  if (at == m_entries.end() || !Equal(at->name, name, ignoreCase)) return nullptr;
  return &*at;
}

bool ArchiveIndex::IsFolder(std::string_view name, bool ignoreCase) const {
  if (name.empty()) return true;
  std::string prefix(name);
  prefix += '/';
  const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), prefix, [](const ArchiveEntry& entry, const std::string& key) {
    return CompareFolded(entry.name, key) < 0;
  });
  return at != m_entries.end() && at->name.size() > prefix.size() &&
         Equal(std::string_view(at->name).substr(0, prefix.size()), prefix, ignoreCase);
}

uint64_t ArchiveEnd(ArchiveBytes& bytes) {
  const uint64_t size = bytes.Size();
  // The MS-DOS header names where the PE signature stands; the optional
  // header's data directory entry 4 holds the certificate table's file
  // offset and size ("PE Format", Microsoft Learn: "The Attribute
  // Certificate Table", whose address is a file offset, not a virtual one).
  unsigned char dos[64];
  if (!bytes.ReadAt(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return size;
  const uint64_t pe = U32(dos + 0x3C);
  unsigned char head[24 + 2];
  if (!bytes.ReadAt(pe, head, sizeof head) || std::memcmp(head, "PE\0\0", 4) != 0) return size;
  const uint16_t magic = U16(head + 24);
  // The data directories follow 96 bytes of a PE32 optional header, 112 of a PE32+ one.
  const uint64_t directories = pe + 24 + (magic == 0x20B ? 112 : magic == 0x10B ? 96 : 0);
  if (directories == pe + 24) return size;
  const uint16_t optionalSize = U16(head + 20);
  if (directories + 5 * 8 > pe + 24 + optionalSize) return size;
  unsigned char certificates[8];
  if (!bytes.ReadAt(directories + 4 * 8, certificates, sizeof certificates)) return size;
  const uint64_t offset = U32(certificates);
  const uint64_t length = U32(certificates + 4);
  if (offset == 0 || length == 0 || offset > size || size - offset != length) return size;
  return offset;
}
