#include "request/HostName.h"

#include "platform/AsciiFold.h"

namespace {

// TRUE when text is name, ASCII letters in text taken as lower case.
bool IsName(CString::View text, CString::View name) {
  if (text.size() != name.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (AsciiLower(text[i]) != name[i]) return false;
  return true;
}

// The names as views made when the program is built, so that no call counts
// their characters.
constexpr CString::View kLocalhost = TEXT("localhost");
constexpr CString::View kIpv4Loopback = TEXT("127.0.0.1");
constexpr CString::View kIpv6Loopback = TEXT("[::1]");

}  // namespace

BOOL IsLoopbackHost(CString::View value) {
  while (!value.empty() && CString::IsWhiteSpace(value.front())) value.remove_prefix(1);
  while (!value.empty() && CString::IsWhiteSpace(value.back())) value.remove_suffix(1);
  // The port follows the last ':' outside an IPv6 literal's brackets. The
  // search, one pass for both, stops at a character 0, as the string's own
  // searches do; a value with one names none of the names below anyway.
  size_t colon = CString::View::npos;
  size_t bracket = CString::View::npos;
  for (size_t i = 0; i < value.size() && value[i] != 0; ++i) {
    if (value[i] == u':')
      colon = i;
    else if (value[i] == u']')
      bracket = i;
  }
  if (colon != CString::View::npos && (bracket == CString::View::npos || colon > bracket)) {
    for (size_t i = colon + 1; i < value.size(); ++i)
      if (value[i] < u'0' || value[i] > u'9') return FALSE;
    value = value.substr(0, colon);
  }
  if (!value.empty() && value.back() == u'.') value.remove_suffix(1);
  return IsName(value, kLocalhost) || IsName(value, kIpv4Loopback) || IsName(value, kIpv6Loopback) ? TRUE : FALSE;
}
