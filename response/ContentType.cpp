#include "response/ContentType.h"

#include "platform/WinApi.h"
#include "response/ContentCoding.h"
#include "response/WebTypes.h"

#include <algorithm>
#include <utility>

BOOL LookupContentType(const CString& filePath, const StoredCoding& stored, CString& type) {
  // The text from the last '.' of the path that names the type: a file without
  // extension in a folder like docs.old looks up ".old/README", which no key
  // matches.
  const CString::View typed =
      CString::View(filePath.Str()).substr(0, static_cast<size_t>(std::max(stored.typedLength, 0)));
  // The search stops at a character 0, as the string's own do.
  const size_t dot = typed.substr(0, typed.find(WCHAR(0))).rfind(u'.');
  const CString::View named = dot != CString::View::npos ? typed.substr(dot) : typed;
  const CString extension(named.data(), static_cast<int>(named.size()));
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
    // It is read straight into a string of its own, zeroed.
    const int room = static_cast<int>(size / sizeof(WCHAR)) + 2;
    CString registryType;
    LPWSTR data = registryType.GetBuffer(room);
    DWORD got = static_cast<DWORD>(room * sizeof(WCHAR));
    if (RegQueryValueExW(key, TEXT("Content Type"), nullptr, nullptr, reinterpret_cast<BYTE*>(data), &got) ==
        ERROR_SUCCESS) {
      int count = 0;
      const int limit = static_cast<int>(got / sizeof(WCHAR));
      while (count < limit && count < room && data[count] != 0) ++count;
      registryType.ReleaseBuffer(count);
      LPCWSTR web = WebMediaType(extension, registryType);
      // The registry's own text goes into the answer uncopied.
      if (web == static_cast<LPCWSTR>(registryType)) {
        type = std::move(registryType);
        found = TRUE;
      } else {
        label(web);
      }
    }
  }
  RegCloseKey(key);
  return found;
}
