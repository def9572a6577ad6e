#include "request/HostName.h"

#include "platform/AsciiFold.h"

namespace {

bool IsWhiteSpace(char byte) { return CString::IsWhiteSpace(CharOf(byte)); }

// TRUE when text is name, ASCII letters in text taken as lower case.
bool IsName(ReceivedText text, ReceivedText name) {
  if (text.size() != name.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (AsciiLower(text[i]) != name[i]) return false;
  return true;
}

// The names as views made when the program is built, so that no call counts
// their characters.
constexpr ReceivedText kLocalhost = "localhost";
constexpr ReceivedText kIpv4Loopback = "127.0.0.1";
constexpr ReceivedText kIpv6Loopback = "[::1]";

}  // namespace

BOOL IsLoopbackHost(ReceivedText value) {
  while (!value.empty() && IsWhiteSpace(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsWhiteSpace(value.back())) value.remove_suffix(1);
  // The port follows the last ':' outside an IPv6 literal's brackets. The
  // search, one pass for both, stops at a character 0, as the string's own
  // searches do; a value with one names none of the names below anyway.
  size_t colon = ReceivedText::npos;
  size_t bracket = ReceivedText::npos;
  for (size_t i = 0; i < value.size() && value[i] != 0; ++i) {
    if (value[i] == ':')
      colon = i;
    else if (value[i] == ']')
      bracket = i;
  }
  if (colon != ReceivedText::npos && (bracket == ReceivedText::npos || colon > bracket)) {
    for (size_t i = colon + 1; i < value.size(); ++i)
      if (value[i] < '0' || value[i] > '9') return FALSE;
    value = value.substr(0, colon);
  }
  if (!value.empty() && value.back() == '.') value.remove_suffix(1);
  return IsName(value, kLocalhost) || IsName(value, kIpv4Loopback) || IsName(value, kIpv6Loopback) ? TRUE : FALSE;
}
