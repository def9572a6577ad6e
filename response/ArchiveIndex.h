// The index of a ZIP archive at the end of a file: its central directory read
// once and checked against the file, entry by entry, so that nothing the
// server later serves from it can point outside the archive, be encrypted,
// compressed by a method the server cannot send, or name a path the folder
// could not hold. Pure: it reads the file's bytes only through ArchiveBytes,
// which the caller implements (a file, or memory in the tests).
#pragma once

#include "platform/MemoryBlock.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Where the index reads the file's bytes.
class ArchiveBytes {
 public:
  // The bytes that may be read, from 0.
  virtual uint64_t Size() const = 0;
  // Reads exactly count bytes at offset into out; false when they cannot all
  // be read (past Size, or a failed read).
  virtual bool ReadAt(uint64_t offset, void* out, size_t count) = 0;
  // The count bytes at offset where they can be looked at in place (a file
  // mapped whole), valid until the reader goes; null where they cannot, or
  // lie past Size, and they are read with ReadAt instead.
  virtual const unsigned char* View(uint64_t offset, size_t count) {
    static_cast<void>(offset);
    static_cast<void>(count);
    return nullptr;
  }

 protected:
  ~ArchiveBytes() = default;
};

enum class EntryMethod : uint8_t { kStored = 0, kDeflated = 8 };

struct ArchiveEntry {
  // The name as stored: UTF-8, names separated by '/', no trailing '/'. Its
  // bytes are the index's (ArchiveIndex keeps the names in its block).
  std::string_view Name() const { return std::string_view(m_name, m_nameLength); }
  // A ZIP name's length has 16 bits, which lets the record, fields in this
  // order, take 40 bytes instead of 48: 10,000 entries fill some 20 fewer
  // fresh pages at start.
  void SetName(const char* name, size_t length) {
    m_name = name;
    m_nameLength = static_cast<uint16_t>(length);
  }

 private:
  const char* m_name = nullptr;

 public:
  // Where its data begins in the file, and how many bytes it takes there.
  uint64_t dataOffset = 0;
  uint64_t storedSize = 0;
  // Its size once inflated, and the CRC-32 of those bytes.
  uint64_t size = 0;
  uint32_t crc = 0;

 private:
  uint16_t m_nameLength = 0;

 public:
  EntryMethod method = EntryMethod::kStored;
};

// Why an archive is refused: the entry, or a record of the archive's own,
// and a string-table reason.
struct ArchiveFault {
  // The record's string-table name (IDS_ZIP_END_RECORD, IDS_ZIP_DIRECTORY),
  // or 0 for the entry named.
  UINT record = 0;
  std::string entry;
  UINT reason = 0;
  // What the reason's text names: the method's number, or the name this
  // one clashes with.
  std::string other;
};

enum class ArchiveFound { kNone, kRead, kDamaged };

class ArchiveIndex {
 public:
  ArchiveIndex() = default;
  // The entries' names point into the index's own copy of the directory.
  ArchiveIndex(const ArchiveIndex&) = delete;
  ArchiveIndex& operator=(const ArchiveIndex&) = delete;

  // Reads the archive whose end-of-central-directory record ends at end (the
  // file's size, or where a certificate table begins, ArchiveEnd); the
  // record may be followed by up to 7 bytes of 0, a signer's alignment.
  // kNone: no record there, the file is no archive. kDamaged: fault says why,
  // and the index is left empty.
  ArchiveFound Read(ArchiveBytes& bytes, uint64_t end, ArchiveFault& fault);

  // The entry named exactly so (UTF-8, no leading '/'), or null. With
  // ignoreCase, ASCII letters match in either case, as the Windows file
  // system's names do; the index holds no two names that differ so.
  const ArchiveEntry* Find(std::string_view name, bool ignoreCase) const;
  // TRUE when name is a folder of the archive: some entry's name begins with
  // name + '/'. The empty name is the root, always a folder.
  bool IsFolder(std::string_view name, bool ignoreCase) const;

  std::span<const ArchiveEntry> Entries() const { return m_entries; }

 private:
  void Clear();

  // The entries' records, then every entry's name, one after another, as the
  // directory gives them.
  CMemoryBlock m_memory;
  // The records at the block's start, in the order of their names with ASCII
  // letters folded to lower case.
  std::span<ArchiveEntry> m_entries;
};

// Where the archive ends in a file that may be a signed Windows program: the
// start of the PE certificate table when the file is one and that table
// ends the file, else the file's end.
uint64_t ArchiveEnd(ArchiveBytes& bytes);
