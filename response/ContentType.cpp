#include "response/ContentType.h"

#include "platform/WinApi.h"
#include "response/ContentCoding.h"
#include "response/WebTypes.h"

#include <vector>

BOOL LookupContentType(const CString& filePath, const StoredCoding& stored, CString& type) {
  // The text from the last '.' of the path that names the type: a file without
  // extension in a folder like docs.old looks up ".old/README", which no key
  // matches.
  const CString path = filePath.Left(stored.typedLength);
  int dot = path.ReverseFind(u'.');
  CString extension = dot >= 0 ? path.Mid(dot) : path;
  const auto webType = [&](LPCWSTR registryType) {
    LPCWSTR web = WebMediaType(extension, registryType);
    return web != nullptr ? web : stored.fallbackType;
  };
  // Where the file gets a line, with this text.
  BOOL found = FALSE;
  const auto label = [&](LPCWSTR text) {
    type = text;
    found = TRUE;
  };

  // A page's own files get the web's type where the registry names none, and
  // scripts and style sheets also where it names text/plain.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, extension, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    if (LPCWSTR web = webType(nullptr)) label(web);
    return found;
  }

  DWORD size = 0;
  if (RegQueryValueExW(key, TEXT("Content Type"), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    // Help files are often registered without a media type.
    if (_wcsicmp(extension, TEXT(".chm")) == 0)
      label(TEXT("application/hh"));
    else if (LPCWSTR web = webType(nullptr))
      label(web);
  } else {
    // One character more than reported, so the text always ends within the buffer.
    std::vector<WCHAR> data(size / sizeof(WCHAR) + 2, 0);
    DWORD got = static_cast<DWORD>(data.size() * sizeof(WCHAR));
    if (RegQueryValueExW(key, TEXT("Content Type"), nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &got) ==
        ERROR_SUCCESS) {
      size_t count = 0;
      size_t limit = got / sizeof(WCHAR);
      while (count < limit && data[count] != 0) ++count;
      CString registryType(data.data(), static_cast<int>(count));
      label(WebMediaType(extension, registryType));
    }
  }
  RegCloseKey(key);
  return found;
}
