#include "response/TargetResolution.h"

#include "platform/FileNames.h"
#include "platform/WinApi.h"
#include "res/resource.h"
#include "response/CKeptFiles.h"
#include "response/AnswerSources.h"
#include "response/SiteConfig.h"
#include "response/WindowsNames.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

namespace {

// Characters a URL path carries as they are: the unreserved ones, the
// sub-delimiters, ':', '@' and '/'.
bool IsPathCharacter(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':
    case ':': case '@': case '/':
      return true;
    default:
      return false;
  }
}

// The path as UTF-8 with every other byte written as %XX, so that a name with
// a blank, '%', '#', '?' or a non-ASCII letter still names itself.
CString EscapeUrlPath(const CString& path) {
  CString escaped;
  if (path.IsEmpty()) return escaped;
  int size = WideCharToMultiByte(CP_UTF8, 0, path, path.GetLength(), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return escaped;
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, path, path.GetLength(), bytes.data(), size, nullptr, nullptr);
  static const char kHex[] = "0123456789ABCDEF";
  for (char byte : bytes) {
    unsigned char c = static_cast<unsigned char>(byte);
    if (IsPathCharacter(c)) {
      escaped += static_cast<WCHAR>(c);
    } else {
      escaped += u'%';
      escaped += static_cast<WCHAR>(kHex[c >> 4]);
      escaped += static_cast<WCHAR>(kHex[c & 0x0F]);
    }
  }
  return escaped;
}

// TRUE when a name of the path below the root begins with '.', or a folder on
// the way to its last name has the hidden attribute: hidden means everything
// below as well, so a repository's .git (which Git also marks hidden on
// Windows, where its short name GIT~1 does not begin with '.') is never
// served. The last name's own attribute is the target's, looked at when it
// is served. Symbolic links are followed like any folder. Where a short name
// may stand for a file (ENV~1 for ".env"), each name that exists, the last
// too, is judged by the name its folder holds it by.
bool IsHiddenBelow(const CString& path, int rootLength) {
  // The separators are searched for up to a character 0, as the string's
  // own searches stop there.
  const CString::View names = CString::View(path.Str()).substr(0, path.Str().find(WCHAR(0)));
  constexpr size_t kNone = CString::View::npos;
  bool folders = true;
  for (size_t at = names.find(kPathSeparator, static_cast<size_t>(rootLength)); at != kNone;) {
    const size_t next = names.find(kPathSeparator, at + 1);
    if (at + 1 < names.size() && names[at + 1] == u'.') return true;
    const bool folder = next != kNone;
    if (folders && (folder || kNamesHaveAliases) && (folder ? next : names.size()) > at + 1) {
      const CString named = folder ? path.Left(static_cast<int>(next)) : path;
      DWORD attributes = INVALID_FILE_ATTRIBUTES;
      if constexpr (kNamesHaveAliases) {
        CString held;
        attributes = HeldName(named, held);
        if (attributes != INVALID_FILE_ATTRIBUTES && held.GetLength() > 0 && held[0] == u'.') return true;
      } else {
        attributes = GetFileAttributesW(named);
      }
      // Nothing there: the names below are missing too, and only their
      // spelling is left to look at.
      if (attributes == INVALID_FILE_ATTRIBUTES) folders = false;
      else if (folder && (attributes & FILE_ATTRIBUTE_HIDDEN)) return true;
    }
    at = next;
  }
  return false;
}

// The server's escaped URL for a full path below the root.
CString UrlForPath(CString path, const SiteConfig& site) {
  for (int i = 0; i < path.GetLength(); ++i)
    if (path[i] == kPathSeparator) path.SetAt(i, u'/');
  return UrlForServerPath(path.Mid(site.root.GetLength()), site);
}

}  // namespace

Target ResolveTarget(const CString& url, const SiteConfig& site, CAnswerSources& sources) {
  Target target;
  // A device, stream or wildcard name would reach something other than a
  // file of the folder, whatever the checks below found: missing.
  if constexpr (kNamesHaveAliases) {
    if (HasWindowsAliasName(url.Str())) {
      target.status = 404;
      return target;
    }
  }
  CString path;
  if (!FullPathInsideRoot(url.Str(), site.root, path)) {
    target.status = 400;
    return target;
  }
  if (IsHiddenBelow(path, site.root.GetLength())) {
    target.status = 403;
    return target;
  }

  // A kept file that path still names is a regular file without the hidden
  // attribute, as the examination would find; the names above it were
  // looked at already.
  target.file = sources.TakeKeptFile(path);
  if (target.file != INVALID_HANDLE_VALUE) {
    target.attributes = FILE_ATTRIBUTE_NORMAL;
    target.filePath = std::move(path);
    return target;
  }
  target.attributes = GetFileAttributesW(path);
  if (target.attributes == INVALID_FILE_ATTRIBUTES) {
    // Walk up to the first path that exists: a file there is the target (the
    // rest of the URL is ignored); a folder means the name below it is missing.
    // The root exists, so the walk ends there at the latest.
    for (;;) {
      CutLastComponent(path);
      if (path.IsEmpty()) {
        target.status = 404;
        return target;
      }
      target.attributes = GetFileAttributesW(path);
      if (target.attributes == INVALID_FILE_ATTRIBUTES) continue;
      if (target.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        target.status = 404;
        return target;
      }
      break;
    }
  }

  int length = path.GetLength();
  if (length > 0 && path[length - 1] == kPathSeparator)
    target.filePath = path.Left(length - 1);
  else
    target.filePath = std::move(path);

  CString document;
  if ((target.attributes & FILE_ATTRIBUTE_DIRECTORY) &&
      FindDefaultDocument(IDS_DEFAULT_DOCUMENTS, target.filePath, document)) {
    target.status = 302;
    target.location = UrlForPath(document, site);
  }
  return target;
}

BOOL FullPathInsideRoot(CString::View relative, const CString& root, CString& path) {
  // The joined path goes to the call from the stack when it fits there; a
  // longer one may still name a short path, by its "..".
  WCHAR joinedHere[2 * MAX_PATH];
  CString::Text joinedLong;
  const size_t joinedLength = root.Str().size() + relative.size();
  WCHAR* joined = joinedHere;
  if (joinedLength >= std::size(joinedHere)) {
    joinedLong.resize(joinedLength);
    joined = joinedLong.data();
  }
  std::copy(root.Str().begin(), root.Str().end(), joined);
  std::copy(relative.begin(), relative.end(), joined + root.Str().size());
  joined[joinedLength] = 0;
  // Read only as far as the call reports it written.
  WCHAR full[MAX_PATH];
  DWORD length = GetFullPathNameW(joined, MAX_PATH, full, nullptr);
  if (length == 0 || length >= MAX_PATH) {
    path.Empty();
    return FALSE;
  }
  path = CString(full, static_cast<int>(length));

  // Exact, case-sensitive: a path that leaves the root and comes back counts
  // only when it spells the root as the root is spelled (compared as bytes).
  int rootLength = root.GetLength();
  if (path.GetLength() == rootLength) return path == root ? TRUE : FALSE;
  if (path.GetLength() < rootLength) return FALSE;
  return (std::memcmp(path.Str().data(), root.Str().data(), static_cast<size_t>(rootLength) * sizeof(WCHAR)) == 0 &&
          path[rootLength] == kPathSeparator)
             ? TRUE
             : FALSE;
}

BOOL IsInsideRoot(CString& path, const CString& root) { return FullPathInsideRoot(path.Str(), root, path); }

void CutLastComponent(CString& path) {
  int last = path.ReverseFind(kPathSeparator);
  path = path.Left(last < 0 ? 0 : last);
}

BOOL FindDefaultDocument(UINT listId, const CString& folder, CString& document) {
  CString list;
  list.LoadString(listId);
  while (!list.IsEmpty()) {
    CString candidate = folder;
    CString name;
    int end = list.Find(u'\n');
    if (end >= 0) {
      name = list.Left(end);
      list = list.Mid(end + 1);
    } else {
      name = list;
      list.Empty();
    }
    AppendPathComponent(candidate, name);

    // Hidden documents are redirected to all the same; the request that
    // follows is refused when it is served.
    DWORD attributes = GetFileAttributesW(candidate);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
    document = candidate;
    return TRUE;
  }
  return FALSE;
}

void AppendPathComponent(CString& path, const CString& name) {
  int length = path.GetLength();
  if (length == 0 || path[length - 1] != kPathSeparator) path += kPathSeparator;
  path += name;
}

CString UrlForServerPath(const CString& path, const SiteConfig& site) {
  CString port;
  if (site.port != 80) port.Format(TEXT(":%d"), static_cast<int>(site.port));
  return TEXT("http://") + site.host + port + EscapeUrlPath(path);
}
