// A run of units kept in the owner's own room while they fit in Room, and
// all of them in a block of their own from the append that would pass it:
// the usual small case is written without an allocation, and the units stay
// one run either way. The request's header lines and the response's header
// section keep their texts in it.
#pragma once

#include <cstddef>
#include <vector>

template <typename Unit, size_t Room>
class SmallStore {
 public:
  // Room for count more units behind the others, to be written there.
  Unit* Extend(size_t count) {
    const size_t at = m_size;
    m_size += count;
    return m_size <= Room ? m_inside + at : ExtendOutside(at);
  }
  const Unit* Data() const { return m_size <= Room ? m_inside : m_outside.data(); }
  size_t Size() const { return m_size; }

 private:
  // Extend past Room, kept out of line so that the compiler inlines the
  // short path above where it is called.
  [[gnu::noinline]] Unit* ExtendOutside(size_t at) {
    // Once past Room the size never comes back: the block holds them all.
    if (at <= Room) m_outside.assign(m_inside, m_inside + at);
    m_outside.resize(m_size);
    return m_outside.data() + at;
  }

  Unit m_inside[Room];
  std::vector<Unit> m_outside;
  size_t m_size = 0;
};
