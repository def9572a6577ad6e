#include "response/ArchiveIndex.h"

#include "platform/AsciiFold.h"
#include "res/resource.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

static_assert(sizeof(ArchiveEntry) <= 40, "the entry record's fields are ordered to fit 40 bytes");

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
// How much of the names' room is given its pages at a time.
constexpr size_t kNamesPopulated = 32 * 1024;

uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const unsigned char* p) { return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16; }
uint64_t U64(const unsigned char* p) { return U32(p) | static_cast<uint64_t>(U32(p + 4)) << 32; }

// The first place from `from` on where a and b differ, or n when their first
// n bytes agree. Names mostly share their start, which is passed over eight
// bytes at a time, the differing byte found in the word that differs.
size_t FirstDifference(const char* a, const char* b, size_t from, size_t n) {
  size_t i = from;
  for (; i + 8 <= n; i += 8) {
    uint64_t x = 0;
    uint64_t y = 0;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x == y) continue;
    if constexpr (std::endian::native == std::endian::little) return i + static_cast<size_t>(std::countr_zero(x ^ y)) / 8;
    break;
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// The order of the index: names compared byte by byte with ASCII letters
// folded, so that names that differ only in case stand side by side and a
// folder's entries follow one another. Bytes are folded only where they
// differ; common is how many bytes the two share exactly from the start.
int CompareFolded(std::string_view a, std::string_view b, size_t& common) {
  const size_t n = std::min(a.size(), b.size());
  common = FirstDifference(a.data(), b.data(), 0, n);
  for (size_t i = common; i < n; i = FirstDifference(a.data(), b.data(), i + 1, n)) {
    const unsigned char x = static_cast<unsigned char>(AsciiLower(a[i]));
    const unsigned char y = static_cast<unsigned char>(AsciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareFolded(std::string_view a, std::string_view b) {
  size_t common = 0;
  return CompareFolded(a, b, common);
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

// What a byte of a name is to the name rules: start-up looks at every byte
// of every name, one table read each, and most bytes are plain.
enum ByteKind : uint8_t { kPlain, kSlash, kBackslash, kControl, kWide };

constexpr std::array<uint8_t, 256> kByteKinds = [] {
  std::array<uint8_t, 256> kinds{};
  for (size_t c = 0; c < 0x20; ++c) kinds[c] = kControl;
  kinds[0x7F] = kControl;
  for (size_t c = 0x80; c < 0x100; ++c) kinds[c] = kWide;
  kinds['/'] = kSlash;
  kinds['\\'] = kBackslash;
  return kinds;
}();

// Why a part of a name (between '/'s) cannot be a name of a folder's, or 0.
UINT PartFault(const char* part, size_t size) {
  if (size == 0) return IDS_ZIP_NAME_PARTS;
  if (part[0] != '.' || size > 2) return 0;
  if (size == 1) return IDS_ZIP_NAME_PARTS;
  return part[1] == '.' ? IDS_ZIP_NAME_PARENT : 0;
}

// Why a name cannot be served as a path below the content, or 0; parent is
// where its last '/' stands (the length of the folder it is in), or npos. A
// folder's own entry ends in '/', which is not part of its name here. A
// control character or a backslash anywhere outweighs a part's fault.
UINT NameFault(std::string_view name, size_t& parent) {
  parent = std::string_view::npos;
  if (name.empty()) return IDS_ZIP_NAME_PARTS;
  if (name[0] == '/' || (name.size() >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z')))
    return IDS_ZIP_NAME_ABSOLUTE;
  const char* const text = name.data();
  const size_t size = name.size();
  bool wide = false;
  UINT fault = 0;
  size_t partStart = 0;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t kind = kByteKinds[static_cast<unsigned char>(text[i])];
    if (kind == kPlain) continue;
    if (kind == kSlash) {
      if (fault == 0) fault = PartFault(text + partStart, i - partStart);
      parent = i;
      partStart = i + 1;
    } else if (kind == kWide) {
      wide = true;
    } else {
      return kind == kControl ? IDS_ZIP_NAME_CONTROL : IDS_ZIP_NAME_BACKSLASH;
    }
  }
  if (fault == 0) fault = PartFault(text + partStart, size - partStart);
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

// The end record's bytes: those of the last signature whose comment runs to
// end, or to no more than a signer's alignment of zeros before it, at `at`
// in the file. They are looked at in place where the file is mapped, else
// read into tail; null when there is no such record.
const unsigned char* FindEndRecord(ArchiveBytes& bytes, uint64_t end, uint64_t& at, std::vector<unsigned char>& tail) {
  if (end < kEndSize) return nullptr;
  const size_t span = static_cast<size_t>(std::min<uint64_t>(end, kEndSize + kMaxComment + kMaxAlignment));
  const unsigned char* last = bytes.View(end - span, span);
  if (last == nullptr) {
    tail.resize(span);
    if (!bytes.ReadAt(end - span, tail.data(), span)) return nullptr;
    last = tail.data();
  }
  // Forward from signature byte to signature byte (memchr's pace: a file
  // without an archive, every folder's launcher, has its whole tail read),
  // keeping the last record that fits.
  const unsigned char* found = nullptr;
  const unsigned char* const stop = last + (span - kEndSize + 1);
  for (const unsigned char* p = last;
       (p = static_cast<const unsigned char*>(std::memchr(p, kEndSignature & 0xFF, static_cast<size_t>(stop - p)))) !=
       nullptr;
       ++p) {
    if (U32(p) != kEndSignature) continue;
    const size_t recordEnd = static_cast<size_t>(p - last) + kEndSize + U16(p + 20);
    if (recordEnd > span || span - recordEnd > kMaxAlignment) continue;
    if (std::any_of(last + recordEnd, last + span, [](unsigned char c) { return c != 0; })) continue;
    found = p;
  }
  if (found != nullptr) at = end - span + static_cast<uint64_t>(found - last);
  return found;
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

void ArchiveIndex::Clear() {
  m_entries = {};
  m_memory = CMemoryBlock();
}

ArchiveFound ArchiveIndex::Read(ArchiveBytes& bytes, uint64_t end, ArchiveFault& fault) {
  Clear();
  fault = ArchiveFault();
  std::vector<unsigned char> buffer;
  uint64_t at = 0;
  const unsigned char* record = FindEndRecord(bytes, end, at, buffer);
  if (record == nullptr) return ArchiveFound::kNone;

  // The entry being read, which a fault names.
  std::string_view current;
  const auto damaged = [&](UINT reason) {
    if (fault.record == 0 && fault.entry.empty()) fault.entry = std::string(current);
    Clear();
    fault.reason = reason;
    return ArchiveFound::kDamaged;
  };
  Directory dir;
  UINT where = 0;
  if (const UINT reason = ReadDirectory(bytes, at, record, dir, where)) {
    fault.record = where;
    return damaged(reason);
  }
  // What the directory and the local headers take must be addressable here
  // (the 32-bit program).
  fault.record = IDS_ZIP_DIRECTORY;
  const uint64_t localsSize = dir.start - dir.base;
  if (dir.size >= SIZE_MAX || localsSize >= SIZE_MAX) return damaged(IDS_ZIP_CUT);
  // Looked at in place where the file is mapped, else read whole: the
  // directory is what the index is made of, some 50 bytes an entry.
  const size_t directorySize = static_cast<size_t>(dir.size);
  std::unique_ptr<unsigned char[]> directoryCopy;
  const unsigned char* directory = bytes.View(dir.start, directorySize);
  if (directory == nullptr) {
    directoryCopy.reset(new unsigned char[directorySize + 1]);
    if (!bytes.ReadAt(dir.start, directoryCopy.get(), directorySize)) return damaged(IDS_ZIP_CUT);
    directory = directoryCopy.get();
  }
  // The archive's bytes before its directory, where every local header
  // stands: in place where mapped, else each header read on its own (from
  // the reader's window).
  const unsigned char* const locals = bytes.View(dir.base, static_cast<size_t>(localsSize));
  unsigned char localCopy[kLocalSize];
  std::vector<char> localNameCopy;
  // One block holds a record for each entry the directory counts, and then
  // their names, as much room as the directory takes: its records are given
  // their pages at once, which at start with 10,000 entries costs less than
  // the fault each would take; the names' pages a stretch at a time ahead of
  // them, as only what they fill is wanted.
  const size_t recordsSize = static_cast<size_t>(dir.entries) * sizeof(ArchiveEntry);
  // No room for them fails as the heap would.
  if (directorySize > SIZE_MAX - recordsSize) throw std::bad_alloc();
  m_memory = CMemoryBlock(recordsSize + directorySize);
  if (m_memory.Data() == nullptr && recordsSize + directorySize != 0) throw std::bad_alloc();
  m_memory.Populate(0, recordsSize);
  ArchiveEntry* const records = reinterpret_cast<ArchiveEntry*>(m_memory.Data());
  size_t count = 0;
  char* const names = reinterpret_cast<char*>(m_memory.Data()) + recordsSize;
  size_t namesSize = 0;
  size_t namesPopulated = 0;
  // Names given twice, or in two letter cases, would serve one of them by
  // chance (on Windows, whose names ignore case, either one). bundle.sh
  // writes the entries in the index's order: each name is compared with the
  // one before it as it is read, which tells both that order and the first
  // clash; entries in another order are sorted after, and compared again.
  bool sorted = true;
  size_t clash = 0;
  const auto compareWithPrevious = [records, &sorted, &clash](size_t k, size_t& common) {
    const int order = CompareFolded(records[k - 1].Name(), records[k].Name(), common);
    if (order > 0) sorted = false;
    if (order == 0 && clash == 0) clash = k;
  };
  // The folders that entries stand in, each once where it changes from the
  // entry before, and the folders' own entries: none may be a file.
  std::vector<std::string_view> parents;
  std::vector<std::string_view> folders;
  std::string_view previousParent;  // the folder of the entry before
  size_t p = 0;
  for (uint64_t k = 0; k < dir.entries; ++k) {
    fault.record = IDS_ZIP_DIRECTORY;
    if (directorySize - p < kCentralSize || U32(directory + p) != kCentralSignature) return damaged(IDS_ZIP_CUT);
    const unsigned char* h = directory + p;
    const size_t nameLength = U16(h + 28);
    const size_t extraLength = U16(h + 30);
    const size_t commentLength = U16(h + 32);
    if (directorySize - p - kCentralSize < nameLength + extraLength + commentLength) return damaged(IDS_ZIP_CUT);
    std::string_view name(reinterpret_cast<const char*>(h + kCentralSize), nameLength);
    fault.record = 0;
    current = name;
    const uint16_t flags = U16(h + 8);
    const uint16_t method = U16(h + 10);
    // Written in its place among the records (count is at most k), which
    // only counting it makes part of the index: built on the stack and
    // copied, its fields would be read back at once by loads wider than
    // their stores, each of which waits for them.
    ArchiveEntry& entry = *new (records + count) ArchiveEntry;
    entry.crc = U32(h + 16);
    entry.storedSize = U32(h + 20);
    entry.size = U32(h + 24);
    uint64_t localOffset = U32(h + 42);
    if (U16(h + 34) != 0 && U16(h + 34) != 0xFFFF) return damaged(IDS_ZIP_SPLIT);
    const bool overflowed = entry.size == 0xFFFFFFFF || entry.storedSize == 0xFFFFFFFF || localOffset == 0xFFFFFFFF;
    if (extraLength == 0 ? overflowed
                         : !ReadZip64Extra(h + kCentralSize + nameLength, extraLength, entry.size, entry.storedSize, localOffset))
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
    size_t parentLength = 0;
    if (const UINT reason = NameFault(name, parentLength)) return damaged(reason);
    if (entry.method == EntryMethod::kStored && entry.storedSize != entry.size) return damaged(IDS_ZIP_SIZES);

    // The local header must say what the directory says, and the data lie
    // between it and the directory.
    if (localOffset > localsSize || localsSize - localOffset < kLocalSize) return damaged(IDS_ZIP_OUTSIDE);
    const uint64_t localAt = dir.base + localOffset;
    const unsigned char* local = locals != nullptr ? locals + localOffset : localCopy;
    if (locals == nullptr && !bytes.ReadAt(localAt, localCopy, sizeof localCopy)) return damaged(IDS_ZIP_OUTSIDE);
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
    // The local name lies before the data, and so before the directory.
    const void* localName = locals != nullptr ? local + kLocalSize : nullptr;
    if (localName == nullptr) {
      localNameCopy.resize(localNameLength);
      if (!bytes.ReadAt(localAt + kLocalSize, localNameCopy.data(), localNameLength)) return damaged(IDS_ZIP_OUTSIDE);
      localName = localNameCopy.data();
    }
    if (std::memcmp(localName, h + kCentralSize, nameLength) != 0) return damaged(IDS_ZIP_LOCAL_DIFFERS);

    if (folder) {
      // Looked at only while the directory is.
      folders.push_back(name);
      continue;
    }
    if (namesSize + name.size() > namesPopulated) {
      const size_t stretch = std::max(kNamesPopulated, name.size());
      m_memory.Populate(recordsSize + namesPopulated, stretch);
      namesPopulated += stretch;
    }
    std::memcpy(names + namesSize, name.data(), name.size());
    entry.SetName(names + namesSize, name.size());
    namesSize += name.size();
    ++count;
    size_t common = 0;
    if (count > 1 && sorted) compareWithPrevious(count - 1, common);
    // Most entries stand in the folder of the one before, which the start
    // they share with it, known from the order's comparison, mostly shows.
    const std::string_view parent =
        parentLength == std::string_view::npos ? std::string_view() : entry.Name().substr(0, parentLength);
    if (!parent.empty() &&
        !(parent.size() == previousParent.size() && (common > parent.size() || parent == previousParent)))
      parents.push_back(parent);
    previousParent = parent;
  }

  m_entries = std::span<ArchiveEntry>(records, count);
  if (!sorted) {
    std::sort(m_entries.begin(), m_entries.end(),
              [](const ArchiveEntry& a, const ArchiveEntry& b) { return CompareFolded(a.Name(), b.Name()) < 0; });
    clash = 0;
    for (size_t k = 1, common = 0; k < count && clash == 0; ++k) compareWithPrevious(k, common);
  }
  if (clash != 0) {
    const std::string_view earlier = m_entries[clash - 1].Name();
    const std::string_view name = m_entries[clash].Name();
    fault.entry = std::string(name);
    if (earlier == name) return damaged(IDS_ZIP_TWICE);
    fault.other = std::string(earlier);
    return damaged(IDS_ZIP_CASE);
  }
  // A file that is also a folder could not exist in the folder the archive
  // stands for: every folder an entry stands in, and each folder above it,
  // and every folder's own entry, is looked up as a file.
  const auto isFile = [this, &fault](std::string_view folder) {
    if (Find(folder, true) == nullptr) return false;
    fault.entry = std::string(folder);
    return true;
  };
  for (const std::string_view parent : parents) {
    for (size_t length = parent.size(); length != std::string_view::npos && length > 0;
         length = parent.rfind('/', length - 1)) {
      if (isFile(parent.substr(0, length))) return damaged(IDS_ZIP_FILE_AND_FOLDER);
    }
  }
  for (const std::string_view folder : folders) {
    if (isFile(folder)) return damaged(IDS_ZIP_FILE_AND_FOLDER);
  }
  fault = ArchiveFault();
  return ArchiveFound::kRead;
}

const ArchiveEntry* ArchiveIndex::Find(std::string_view name, bool ignoreCase) const {
  const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), name, [](const ArchiveEntry& entry, std::string_view key) {
    return CompareFolded(entry.Name(), key) < 0;
  });
  if (at == m_entries.end() || !Equal(at->Name(), name, ignoreCase)) return nullptr;
  return &*at;
}

bool ArchiveIndex::IsFolder(std::string_view name, bool ignoreCase) const {
  if (name.empty()) return true;
  std::string prefix(name);
  prefix += '/';
  const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), prefix, [](const ArchiveEntry& entry, const std::string& key) {
    return CompareFolded(entry.Name(), key) < 0;
  });
  return at != m_entries.end() && at->Name().size() > prefix.size() &&
         Equal(at->Name().substr(0, prefix.size()), prefix, ignoreCase);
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
