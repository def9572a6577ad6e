#include "conn/CRequestSocket.h"
#include "platform/WinApi.h"
#include "request/CRequest.h"
#include "response/ContentCoding.h"
#include "response/WebTypes.h"

#include <vector>

void CRequestSocket::AddContentTypeHeader(const StoredCoding& stored) {
  // The text from the last '.' of the path that names the type: a file without
  // extension in a folder like docs.old looks up ".old/README", which no key
  // matches.
  const CString path = m_request->m_filePath.Left(stored.typedLength);
  int dot = path.ReverseFind(u'.');
  CString extension = dot >= 0 ? path.Mid(dot) : path;
  const auto webType = [&](LPCWSTR registryType) {
    LPCWSTR type = WebMediaType(extension, registryType);
    return type != nullptr ? type : stored.fallbackType;
  };

  // A page's own files get the web's type where the registry names none, and
  // scripts and style sheets also where it names text/plain.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, extension, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    if (LPCWSTR type = webType(nullptr)) WriteHeader(TEXT("Content-type"), type);
    return;
  }

  DWORD size = 0;
  if (RegQueryValueExW(key, TEXT("Content Type"), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    // Help files are often registered without a media type.
    if (_wcsicmp(extension, TEXT(".chm")) == 0)
      WriteHeader(TEXT("Content-type"), TEXT("application/hh"));
    else if (LPCWSTR type = webType(nullptr))
      WriteHeader(TEXT("Content-type"), type);
  } else {
    // One character more than reported, so the text always ends within the buffer.
    std::vector<WCHAR> data(size / sizeof(WCHAR) + 2, 0);
    DWORD got = static_cast<DWORD>(data.size() * sizeof(WCHAR));
    if (RegQueryValueExW(key, TEXT("Content Type"), nullptr, nullptr, reinterpret_cast<BYTE*>(data.data()), &got) ==
        ERROR_SUCCESS) {
      size_t count = 0;
      size_t limit = got / sizeof(WCHAR);
      while (count < limit && data[count] != 0) ++count;
      CString type(data.data(), static_cast<int>(count));
      WriteHeader(TEXT("Content-type"), WebMediaType(extension, type));
    }
  }
  RegCloseKey(key);
}
