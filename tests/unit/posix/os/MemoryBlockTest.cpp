#include "platform/MemoryBlock.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Which of the block's pages have memory now: 'x' given, '.' not yet.
std::string Resident(const CMemoryBlock& block) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> pages((block.Size() + page - 1) / page);
  if (mincore(block.Data(), block.Size(), pages.data()) != 0) return "mincore failed";
  std::string shown;
  for (const unsigned char p : pages) shown += (p & 1) ? 'x' : '.';
  return shown;
}

TEST(MemoryBlock, PopulateGivesTheWholePagesOfThePartAndNoOthers) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
#ifdef MADV_POPULATE_WRITE
  {
    CMemoryBlock probe(page);
    if (madvise(probe.Data(), page, MADV_POPULATE_WRITE) != 0) GTEST_SKIP() << "the kernel gives no pages ahead";
  }
#else
  GTEST_SKIP() << "built without MADV_POPULATE_WRITE";
#endif
  // Parts that begin and end inside pages, and one that runs past the
  // block's end, which is clipped to it.
  const struct {
    size_t offset;
    size_t count;
    const char* resident;
  } cases[] = {
      {0, 0, "......"},
      {0, 1, "x....."},
      {page - 1, 2, "xx...."},
      {2 * page + 10, page, "..xx.."},
      {5 * page - 100, 100 * page, "....xx"},
      {6 * page, page, "......"},
  };
  for (const auto& c : cases) {
    // The last page only partly the block's: its size need not be whole pages.
    CMemoryBlock block(6 * page - 8);
    ASSERT_NE(block.Data(), nullptr);
    block.Populate(c.offset, c.count);
    EXPECT_EQ(Resident(block), c.resident) << c.offset << "+" << c.count;
    for (size_t i = 0; i < block.Size(); i += 97) ASSERT_EQ(block.Data()[i], 0) << i;
    block.Data()[block.Size() - 1] = 1;
  }
}

TEST(MemoryBlock, MovesWhole) {
  CMemoryBlock a(100);
  BYTE* const data = a.Data();
  data[99] = 7;
  CMemoryBlock b(std::move(a));
  EXPECT_EQ(a.Data(), nullptr);
  EXPECT_EQ(a.Size(), 0u);
  EXPECT_EQ(b.Data(), data);
  b = CMemoryBlock(10);
  EXPECT_EQ(b.Size(), 10u);
  EXPECT_EQ(CMemoryBlock(0).Data(), nullptr);
}

}  // namespace
