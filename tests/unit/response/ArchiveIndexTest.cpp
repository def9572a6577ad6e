#include "response/ArchiveIndex.h"

#include "res/resource.h"
#include "response/EntryInflater.h"
#include "response/GzipFraming.h"
#include "response/ZipWriter.h"

#include "TempFolder.h"
#include "TextConversion.h"
#include "platform/WinApi.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>

namespace {

// The bytes read, as from a file, or looked at in place, as in a mapped one.
class MemoryBytes final : public ArchiveBytes {
 public:
  MemoryBytes(const std::string& bytes, bool viewed) : m_bytes(bytes), m_viewed(viewed) {}
  uint64_t Size() const override { return m_bytes.size(); }
  bool ReadAt(uint64_t offset, void* out, size_t count) override {
    if (offset > m_bytes.size() || m_bytes.size() - offset < count) return false;
    std::memcpy(out, m_bytes.data() + offset, count);
    return true;
  }
  const unsigned char* View(uint64_t offset, size_t count) override {
    if (!m_viewed || offset > m_bytes.size() || m_bytes.size() - offset < count) return nullptr;
    return reinterpret_cast<const unsigned char*>(m_bytes.data()) + offset;
  }

 private:
  const std::string& m_bytes;
  bool m_viewed;
};

ArchiveFound ReadIndex(const std::string& bytes, ArchiveIndex& index, ArchiveFault& fault, bool viewed = false) {
  MemoryBytes source(bytes, viewed);
  return index.Read(source, ArchiveEnd(source), fault);
}

const std::string kProgram = std::string("\x7f" "ELF") + std::string(300, 'p');

TEST(ArchiveIndex, FindsEntriesOfAnArchiveAfterAProgram) {
  const std::string script(5000, 'x');
  for (bool zip64 : {false, true}) for (bool viewed : {false, true}) {
    const test::WrittenZip zip = test::WriteZip(
        {{"index.html", "<p>hi</p>"}, {"js/app.js", script, true}, {"img/a.png", "PNG"}}, kProgram, zip64);
    ArchiveIndex index;
    ArchiveFault fault;
    ASSERT_EQ(ReadIndex(zip.bytes, index, fault, viewed), ArchiveFound::kRead) << zip64 << viewed << " " << fault.reason;
    ASSERT_EQ(index.Entries().size(), 3u);
    const ArchiveEntry* page = index.Find("index.html", false);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(zip.bytes.substr(page->dataOffset, page->storedSize), "<p>hi</p>");
    EXPECT_EQ(page->method, EntryMethod::kStored);
    const ArchiveEntry* app = index.Find("js/app.js", false);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->method, EntryMethod::kDeflated);
    EXPECT_EQ(app->size, script.size());
    EXPECT_LT(app->storedSize, 100u);
    EXPECT_EQ(app->crc, test::Crc(script));
    EXPECT_EQ(zip.bytes.substr(app->dataOffset, app->storedSize), test::RawDeflate(script));

    EXPECT_EQ(index.Find("INDEX.html", false), nullptr);
    EXPECT_NE(index.Find("INDEX.html", true), nullptr);
    EXPECT_EQ(index.Find("js", false), nullptr);
    EXPECT_TRUE(index.IsFolder("js", false));
    EXPECT_TRUE(index.IsFolder("", false));
    EXPECT_FALSE(index.IsFolder("j", false));
    EXPECT_FALSE(index.IsFolder("index.html", false));
  }
}

TEST(ArchiveIndex, AFileWithoutAnArchiveIsNone) {
  ArchiveIndex index;
  ArchiveFault fault;
  // The last: signatures, and the bytes they begin with, all over a tail
  // longer than an end record and its longest comment.
  std::string signatures;
  while (signatures.size() < 70000) signatures += "PPK\x05\x06";
  for (const std::string& bytes : {std::string(), kProgram, kProgram + "PK\x05\x06", kProgram + signatures})
    EXPECT_EQ(ReadIndex(bytes, index, fault), ArchiveFound::kNone);
}

// A signed program: a certificate table appended, as a signer does, after
// padding to 8 bytes, and named in the PE header's data directory entry 4.
TEST(ArchiveIndex, ArchiveBeforeACertificateTableIsRead) {
  for (uint16_t magic : {0x10B, 0x20B}) {
    std::string program(0x200, '\0');
    program[0] = 'M';
    program[1] = 'Z';
    test::Set32(program, 0x3C, 0x80);
    std::memcpy(&program[0x80], "PE\0\0", 4);
    test::Set16(program, 0x80 + 20, magic == 0x10B ? 224 : 240);  // optional header size
    test::Set16(program, 0x80 + 24, magic);
    test::WrittenZip zip = test::WriteZip({{"index.html", "signed"}}, program);
    while (zip.bytes.size() % 8 != 0) zip.bytes += '\0';
    const size_t table = zip.bytes.size();
    zip.bytes += std::string(1000, 'C');
    const size_t directories = 0x80 + 24 + (magic == 0x10B ? 96 : 112);
    test::Set32(zip.bytes, directories + 32, static_cast<uint32_t>(table));
    test::Set32(zip.bytes, directories + 36, 1000);

    MemoryBytes source(zip.bytes, false);
    EXPECT_EQ(ArchiveEnd(source), table);
    ArchiveIndex index;
    ArchiveFault fault;
    ASSERT_EQ(ReadIndex(zip.bytes, index, fault), ArchiveFound::kRead) << magic;
    EXPECT_NE(index.Find("index.html", false), nullptr);
  }
}

struct DamageCase {
  const char* what;
  std::vector<test::ZipFile> files;
  std::function<void(test::WrittenZip&)> damage;
  UINT reason;
  const char* entry;  // or null for a record of the archive's own
};

const DamageCase kDamaged[] = {
    {"a cut central directory", {{"a", "1"}, {"b", "2"}},
     [](test::WrittenZip& z) { z.bytes.erase(z.central[1], 20); }, IDS_ZIP_CUT, nullptr},
    {"a directory larger than the file", {{"a", "1"}},
     [](test::WrittenZip& z) { test::Set32(z.bytes, z.end + 12, 0x7FFFFFFF); }, IDS_ZIP_CUT, nullptr},
    {"an archive split across files", {{"a", "1"}}, [](test::WrittenZip& z) { test::Set16(z.bytes, z.end + 4, 1); },
     IDS_ZIP_SPLIT, nullptr},
    {"an entry past the end", {{"a", "1"}},
     [](test::WrittenZip& z) { test::Set32(z.bytes, z.central[0] + 42, 0x10000000); }, IDS_ZIP_OUTSIDE, "a"},
    {"data running into the directory", {{"a", "1"}},
     [](test::WrittenZip& z) {
       for (size_t at : {z.central[0] + 20, z.central[0] + 24, z.local[0] + 18, z.local[0] + 22}) test::Set32(z.bytes, at, 5000);
     },
     IDS_ZIP_OUTSIDE, "a"},
    {"a local header with another method", {{"a", "1"}},
     [](test::WrittenZip& z) { test::Set16(z.bytes, z.local[0] + 8, 8); }, IDS_ZIP_LOCAL_DIFFERS, "a"},
    {"a local header with another name", {{"ab", "1"}}, [](test::WrittenZip& z) { z.bytes[z.local[0] + 31] = 'c'; },
     IDS_ZIP_LOCAL_DIFFERS, "ab"},
    {"a local header with another CRC", {{"a", "1"}},
     [](test::WrittenZip& z) { test::Set32(z.bytes, z.local[0] + 14, 7); }, IDS_ZIP_LOCAL_DIFFERS, "a"},
    {"no local header there", {{"a", "1"}}, [](test::WrittenZip& z) { z.bytes[z.local[0]] = 'X'; },
     IDS_ZIP_LOCAL_DIFFERS, "a"},
    {"an encrypted entry", {{"a", "1"}},
     [](test::WrittenZip& z) {
       test::Set16(z.bytes, z.central[0] + 8, 0x0801);
       test::Set16(z.bytes, z.local[0] + 6, 0x0801);
     },
     IDS_ZIP_ENCRYPTED, "a"},
    {"method 12", {{"a", "1"}},
     [](test::WrittenZip& z) {
       test::Set16(z.bytes, z.central[0] + 10, 12);
       test::Set16(z.bytes, z.local[0] + 8, 12);
     },
     IDS_ZIP_METHOD, "a"},
    {"a stored entry whose sizes differ", {{"a", "1"}},
     [](test::WrittenZip& z) { test::Set32(z.bytes, z.central[0] + 24, 2); }, IDS_ZIP_SIZES, "a"},
    {"../x", {{"../x", "1"}}, nullptr, IDS_ZIP_NAME_PARENT, "../x"},
    {"a/../../x", {{"a/../../x", "1"}}, nullptr, IDS_ZIP_NAME_PARENT, "a/../../x"},
    {"/x", {{"/x", "1"}}, nullptr, IDS_ZIP_NAME_ABSOLUTE, "/x"},
    {"C:x", {{"C:x", "1"}}, nullptr, IDS_ZIP_NAME_ABSOLUTE, "C:x"},
    {"a\\b", {{"a\\b", "1"}}, nullptr, IDS_ZIP_NAME_BACKSLASH, "a\\b"},
    {"a NUL", {{std::string("a\0b", 3), "1"}}, nullptr, IDS_ZIP_NAME_CONTROL, nullptr},
    {"a line feed", {{"a\nb", "1"}}, nullptr, IDS_ZIP_NAME_CONTROL, "a\nb"},
    {"an empty part", {{"a//b", "1"}}, nullptr, IDS_ZIP_NAME_PARTS, "a//b"},
    {"not UTF-8", {{"a\xff", "1"}}, nullptr, IDS_ZIP_NAME_UTF8, "a\xff"},
    {"a duplicate", {{"a/b", "1"}, {"a/b", "2"}}, nullptr, IDS_ZIP_TWICE, "a/b"},
    {"names in two letter cases", {{"Read.txt", "1"}, {"read.TXT", "2"}}, nullptr, IDS_ZIP_CASE, nullptr},
    {"a file that is a folder too", {{"a", "1"}, {"a/b", "2"}}, nullptr, IDS_ZIP_FILE_AND_FOLDER, "a"},
    {"a folder's entry that is a file too", {{"a", "1"}, {"a/", ""}}, nullptr, IDS_ZIP_FILE_AND_FOLDER, "a"},
};

TEST(ArchiveIndex, DamagedOrHostileArchivesAreRefused) {
  for (const DamageCase& c : kDamaged) for (bool viewed : {false, true}) {
    test::WrittenZip zip = test::WriteZip(c.files, kProgram);
    if (c.damage) c.damage(zip);
    ArchiveIndex index;
    ArchiveFault fault;
    EXPECT_EQ(ReadIndex(zip.bytes, index, fault, viewed), ArchiveFound::kDamaged) << c.what << viewed;
    EXPECT_EQ(fault.reason, c.reason) << c.what;
    if (c.entry != nullptr) {
      EXPECT_EQ(fault.entry, c.entry) << c.what;
    }
    if (c.entry == nullptr && c.reason != IDS_ZIP_NAME_CONTROL && c.reason != IDS_ZIP_CASE) {
      EXPECT_NE(fault.record, 0u) << c.what;
    }
    EXPECT_TRUE(index.Entries().empty()) << c.what;
  }
}

// The inflater reads from a file, as from the executable.
class InflaterFile {
 public:
  explicit InflaterFile(const std::string& bytes) {
    const std::string path = m_folder.Write("entry", bytes);
    m_file = CreateFileW(test_text::Wide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~InflaterFile() { CloseHandle(m_file); }
  HANDLE Handle() const { return m_file; }

 private:
  test::TempFolder m_folder{"velmar-inflater"};
  HANDLE m_file = INVALID_HANDLE_VALUE;
};

std::string InflateAll(CEntryInflater& inflater, HANDLE file, int room, bool& failed) {
  std::string out;
  std::vector<BYTE> piece(static_cast<size_t>(room));
  failed = false;
  for (;;) {
    const int n = inflater.Fill(file, piece.data(), room);
    if (n < 0) failed = true;
    if (n <= 0) return out;
    out.append(reinterpret_cast<const char*>(piece.data()), static_cast<size_t>(n));
  }
}

TEST(EntryInflater, InflatesWholeAndRefusesADamagedEntryBeforeItsEnd) {
  std::string text;
  for (int k = 0; k < 20000; ++k) text += std::to_string(k * 7919 % 1000) + ",";
  const std::string deflated = test::RawDeflate(text);
  struct Case {
    const char* what;
    uint64_t size;
    uint32_t crc;
    bool ok;
  } cases[] = {
      {"right", text.size(), test::Crc(text), true},
      {"a CRC that does not match", text.size(), test::Crc(text) ^ 1, false},
      {"a size too small", text.size() - 1, test::Crc(text), false},
      {"a size too large", text.size() + 1, test::Crc(text), false},
  };
  for (const Case& c : cases) {
    for (int room : {1000, 64 * 1024}) {
      InflaterFile file(deflated + "trailing");
      CEntryInflater inflater(deflated.size(), c.size, c.crc);
      bool failed = false;
      const std::string out = InflateAll(inflater, file.Handle(), room, failed);
      EXPECT_EQ(failed, !c.ok) << c.what << " " << room;
      // A damaged entry never gives out all its announced bytes.
      if (c.ok) {
        EXPECT_EQ(out, text) << c.what;
      } else {
        EXPECT_LT(out.size(), c.size) << c.what;
      }
    }
  }
  InflaterFile garbage(std::string(100, 'g'));
  CEntryInflater inflater(100, 500, 0);
  bool failed = false;
  InflateAll(inflater, garbage.Handle(), 1000, failed);
  EXPECT_TRUE(failed);
}

// The framing around an entry's raw deflate bytes is a gzip member zlib
// reads back as the entry's bytes.
TEST(GzipFraming, WrapsRawDeflateAsAGzipMember) {
  const std::string text(3000, 'a');
  std::string member;
  for (uint8_t b : GzipHeader()) member += static_cast<char>(b);
  member += test::RawDeflate(text);
  for (uint8_t b : GzipTrailer(test::Crc(text), text.size())) member += static_cast<char>(b);
  z_stream z = {};
  ASSERT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  std::string out(4000, '\0');
  z.next_in = reinterpret_cast<Bytef*>(member.data());
  z.avail_in = static_cast<uInt>(member.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_EQ(out, text);
}

}  // namespace
