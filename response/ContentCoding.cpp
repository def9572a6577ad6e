#include "response/ContentCoding.h"

#include "platform/WinApi.h"
#include "request/CRequest.h"

#include <optional>
#include <string>

namespace {

struct Coding {
  CString::View suffix;  // measured as the code is built
  LPCWSTR name;
};
constexpr Coding kCodings[] = {{TEXT(".gz"), TEXT("gzip")}, {TEXT(".br"), TEXT("br")}};

struct InnerType {
  LPCWSTR extension;
  LPCWSTR fallbackType;
};
// .data holds a game's packed assets, which have no registered type.
constexpr InnerType kInnerTypes[] = {
    {TEXT(".html"), nullptr}, {TEXT(".htm"), nullptr},  {TEXT(".css"), nullptr},
    {TEXT(".js"), nullptr},   {TEXT(".mjs"), nullptr},  {TEXT(".json"), nullptr},
    {TEXT(".wasm"), nullptr}, {TEXT(".svg"), nullptr},  {TEXT(".data"), TEXT("application/octet-stream")},
};

CString Trimmed(CString text) {
  text.TrimLeft();
  text.TrimRight();
  return text;
}

// Whether a qvalue, as RFC 9110 writes it ("0" or "1", then at most three
// decimals, none above 0 after a 1), gives a weight above 0. Anything else
// ("abc", "0.5x", "2", ".5") is no weight, and the entry is not accepted.
bool IsPositiveWeight(const CString& value) {
  const int length = value.GetLength();
  if (length == 0 || length > 5 || (value[0] != u'0' && value[0] != u'1')) return false;
  if (length > 1 && value[1] != u'.') return false;
  bool above = value[0] == u'1';
  for (int i = 2; i < length; ++i) {
    const WCHAR c = value[i];
    if (c < u'0' || c > u'9' || (value[0] == u'1' && c != u'0')) return false;
    above = above || c != u'0';
  }
  return above;
}

// The weight an Accept-Encoding entry "coding;q=VALUE;..." gives: above 0 or
// not.
bool HasWeight(const CString& entry) {
  for (int at = entry.Find(u';'); at >= 0; at = entry.Find(u';', at + 1)) {
    const int end = entry.Find(u';', at + 1);
    const CString parameter = Trimmed(end < 0 ? entry.Mid(at + 1) : entry.Mid(at + 1, end - at - 1));
    const int equals = parameter.Find(u'=');
    if (equals >= 0 && Trimmed(parameter.Left(equals)).CompareNoCase(TEXT("q")) == 0)
      return IsPositiveWeight(Trimmed(parameter.Mid(equals + 1)));
  }
  return true;
}

// Whether an Accept-Encoding value names coding, or "*" without naming it,
// with a q value above 0; names ignore letter case. The coding's own entry
// decides; "*" speaks only for codings not named.
bool AcceptsCoding(const CString& acceptEncoding, LPCWSTR coding) {
  std::optional<bool> named;
  std::optional<bool> any;
  int start = 0;
  while (start <= acceptEncoding.GetLength()) {
    int end = acceptEncoding.Find(u',', start);
    if (end < 0) end = acceptEncoding.GetLength();
    const CString entry = Trimmed(acceptEncoding.Mid(start, end - start));
    const int semicolon = entry.Find(u';');
    const CString name = Trimmed(semicolon < 0 ? entry : entry.Left(semicolon));
    if (!named && name.CompareNoCase(coding) == 0) named = HasWeight(entry);
    if (!any && name == TEXT("*")) any = HasWeight(entry);
    start = end + 1;
  }
  return named.value_or(any.value_or(false));
}

}  // namespace

StoredCoding FindStoredCoding(const CString& path, const CRequest& request) {
  StoredCoding plain;
  plain.typedLength = path.GetLength();
  for (const Coding& coding : kCodings) {
    const int suffix = static_cast<int>(coding.suffix.size());
    // Compared where it stands in the path.
    if (path.GetLength() <= suffix ||
        _wcsicmp(static_cast<LPCWSTR>(path) + path.GetLength() - suffix, coding.suffix.data()) != 0)
      continue;
    const CString inner = path.Left(path.GetLength() - suffix);
    const int dot = inner.ReverseFind(u'.');
    if (dot < 0) return plain;
    const CString extension = inner.Mid(dot);
    for (const InnerType& type : kInnerTypes) {
      if (extension.CompareNoCase(type.extension) != 0) continue;
      plain.varies = true;
      if (!AcceptsCoding(request.LookupHeader(TEXT("Accept-Encoding")), coding.name)) return plain;
      return StoredCoding{coding.name, inner.GetLength(), type.fallbackType, true};
    }
    return plain;
  }
  return plain;
}

bool RequestAcceptsCoding(const CRequest& request, LPCWSTR coding) {
  return AcceptsCoding(request.LookupHeader(TEXT("Accept-Encoding")), coding);
}
