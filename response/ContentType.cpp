#include "response/ContentType.h"

#include "platform/WinApi.h"
#include "response/ContentCoding.h"
#include "response/WebTypes.h"

#include <algorithm>
#include <utility>

namespace {

// Characters read at the first try: more than any usual media type has.
constexpr int kFirstTypeRoom = 64;

}  // namespace

CString::View TypeName(const CString& path, const StoredCoding& stored) {
  // A file without extension in a folder like docs.old looks up
  // ".old/README", which no key matches.
  const CString::View typed =
      CString::View(path.Str()).substr(0, static_cast<size_t>(std::max(stored.typedLength, 0)));
  // The search stops at a character 0, as the string's own do.
  const size_t dot = typed.substr(0, typed.find(WCHAR(0))).rfind(u'.');
  return dot != CString::View::npos ? typed.substr(dot) : typed;
}

BOOL LookupContentType(const CString& filePath, const StoredCoding& stored, CString& type) {
  const CString::View named = TypeName(filePath, stored);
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

  // The type is read straight into a string of its own, zeroed: first into
  // room for more than any usual type, and a longer one again, into room for
  // one character more than the size the first read reports, so that the
  // text always ends within the buffer.
  CString registryType;
  int room = kFirstTypeRoom;
  DWORD got = 0;
  const auto read = [&] {
    got = static_cast<DWORD>(room * sizeof(WCHAR));
    return RegQueryValueExW(key, TEXT("Content Type"), nullptr, nullptr,
                            reinterpret_cast<BYTE*>(registryType.GetBuffer(room)), &got);
  };
  LONG result = read();
  if (result == ERROR_MORE_DATA) {
    room = static_cast<int>(got / sizeof(WCHAR)) + 2;
    result = read();
  } else if (result != ERROR_SUCCESS) {
    // Help files are often registered without a media type.
    if (_wcsicmp(extension, TEXT(".chm")) == 0)
      label(TEXT("application/hh"));
    else if (LPCWSTR web = webType(nullptr))
      label(web);
  }
  if (result == ERROR_SUCCESS) {
    const WCHAR* data = registryType;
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
  RegCloseKey(key);
  return found;
}
