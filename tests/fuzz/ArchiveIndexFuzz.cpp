// The archive reader over any bytes: it ends, and an index it accepts holds
// only entries whose data lies inside the input, with names a folder could
// hold, each found again by its own name.
//
// Input: the whole file, as the launcher's executable with an archive at its end.
#include "FuzzSupport.h"

#include "response/ArchiveIndex.h"

#include <cstring>
#include <string>

namespace {

class MemoryBytes final : public ArchiveBytes {
 public:
  MemoryBytes(const uint8_t* data, size_t size, bool viewed) : m_data(data), m_size(size), m_viewed(viewed) {}
  uint64_t Size() const override { return m_size; }
  bool ReadAt(uint64_t offset, void* out, size_t count) override {
    if (offset > m_size || m_size - offset < count) return false;
    if (count > 0) std::memcpy(out, m_data + offset, count);
    return true;
  }
  // As a mapped file's bytes, looked at in place.
  const unsigned char* View(uint64_t offset, size_t count) override {
    if (!m_viewed || offset > m_size || m_size - offset < count) return nullptr;
    return m_data + offset;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  bool m_viewed;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryBytes bytes(data, size, false);
  const uint64_t end = ArchiveEnd(bytes);
  if (end > size) fuzz::Fail("an archive end past the file");
  ArchiveIndex index;
  ArchiveFault fault;
  const ArchiveFound found = index.Read(bytes, end, fault);
  // Read or looked at in place, the bytes give the same verdict.
  MemoryBytes viewed(data, size, true);
  ArchiveIndex viewedIndex;
  ArchiveFault viewedFault;
  if (viewedIndex.Read(viewed, end, viewedFault) != found || viewedFault.reason != fault.reason ||
      viewedIndex.Entries().size() != index.Entries().size())
    fuzz::Fail("a mapped archive read otherwise");
  if (found != ArchiveFound::kRead) {
    if (!index.Entries().empty()) fuzz::Fail("entries kept from a refused archive");
    return 0;
  }
  for (const ArchiveEntry& entry : index.Entries()) {
    if (entry.dataOffset > end || end - entry.dataOffset < entry.storedSize) fuzz::Fail("an entry outside the archive");
    const std::string name(entry.Name());
    const std::string parts = "/" + name + "/";
    if (entry.Name().empty() || entry.Name()[0] == '/' || parts.find("/../") != std::string::npos ||
        entry.Name().find('\\') != std::string::npos || entry.Name().find('\0') != std::string::npos)
      fuzz::Fail("a name a folder could not hold", name);
    if (index.Find(entry.Name(), false) != &entry) fuzz::Fail("an entry not found by its name");
    if (index.IsFolder(entry.Name(), true)) fuzz::Fail("an entry that is a folder too");
  }
  return 0;
}
