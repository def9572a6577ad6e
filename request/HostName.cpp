#include "request/HostName.h"

BOOL IsLoopbackHost(CString value) {
  value.TrimLeft();
  value.TrimRight();
  value.MakeLower();
  // The port follows the last ':' outside an IPv6 literal's brackets.
  int colon = value.ReverseFind(u':');
  if (colon >= 0 && colon > value.ReverseFind(u']')) {
    for (int i = colon + 1; i < value.GetLength(); ++i)
      if (value[i] < u'0' || value[i] > u'9') return FALSE;
    value = value.Left(colon);
  }
  if (!value.IsEmpty() && value[value.GetLength() - 1] == u'.') value = value.Left(value.GetLength() - 1);
  return value == TEXT("localhost") || value == TEXT("127.0.0.1") || value == TEXT("[::1]") ? TRUE : FALSE;
}
