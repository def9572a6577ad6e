// The one fold of ASCII letters to lower case, for names that compare
// without regard to ASCII case (header names, host names, registry keys,
// file kinds); every other unit is left as it is. For char, char16_t and
// wchar_t alike.
#pragma once

template <typename Unit>
constexpr Unit AsciiLower(Unit c) {
  return c >= Unit('A') && c <= Unit('Z') ? static_cast<Unit>(c + (Unit('a') - Unit('A'))) : c;
}
