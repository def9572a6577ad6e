#include "platform/posix/os/NativeName.h"

#include "platform/posix/os/Utf8Text.h"

NativeName::NativeName(LPCWSTR name) {
  if (name == nullptr) return;
  size_t n = 0;
  while (n < kShortSize - 1 && name[n] != 0 && name[n] < 0x80) {
    m_short[n] = static_cast<char>(name[n]);
    ++n;
  }
  if (name[n] == 0) {
    m_short[n] = 0;
    m_text = m_short;
    m_size = n;
    return;
  }
  m_long = ToUtf8(name);
  m_text = m_long.c_str();
  m_size = m_long.size();
}
