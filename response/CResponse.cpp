#include "response/CResponse.h"

#include "platform/FileVersion.h"
#include "platform/WinApi.h"
#include "request/CRequest.h"
#include "request/HostName.h"
#include "request/HttpDate.h"
#include "request/ReceivedText.h"
#include "response/AnswerSources.h"
#include "response/ByteRange.h"
#include "response/ContentCoding.h"
#include "response/OtherOrigins.h"
#include "response/SiteConfig.h"
#include "response/TargetResolution.h"
#include "response/Validators.h"

#include <utility>

namespace {

// The header names and fixed values written here, as constexpr views, so
// that the compiler knows their lengths: a char16_t literal passed where a
// view is taken has its length counted at run time, each time.
constexpr CString::View kLocation = TEXT("Location");
constexpr CString::View kContentType = TEXT("Content-type");
constexpr CString::View kContentLength = TEXT("Content-length");
constexpr CString::View kContentRange = TEXT("Content-Range");
constexpr CString::View kAcceptRanges = TEXT("Accept-Ranges");
constexpr CString::View kBytes = TEXT("bytes");
constexpr CString::View kResourcePolicy = TEXT("Cross-Origin-Resource-Policy");
constexpr CString::View kSameOrigin = TEXT("same-origin");
constexpr CString::View kLastModified = TEXT("Last-Modified");
constexpr CString::View kExpires = TEXT("Expires");
constexpr CString::View kContentEncoding = TEXT("Content-Encoding");
constexpr CString::View kETag = TEXT("ETag");
constexpr CString::View kVary = TEXT("Vary");
constexpr CString::View kCacheControl = TEXT("Cache-Control");
constexpr CString::View kNoCache = TEXT("no-cache");
constexpr CString::View kIfNoneMatch = TEXT("if-none-match");  // as the request keeps it
constexpr CString::View kAcceptEncoding = TEXT("Accept-Encoding");

// The range a GET asks for, when it applies to this file. HEAD and POST
// always get the whole file. An If-Range tag must be the file's own strong
// tag; an If-Range date must be the file's own Last-Modified to the second,
// and that date a strong validator. Anything else means the file may have
// changed: all of it.
ByteRange RequestedRange(const CRequest& request, int64_t size, const FILETIME* written, const EntityTag* tag) {
  ByteRange whole;
  if (_wcsicmp(request.m_method, TEXT("GET")) != 0 || size < 0) return whole;
  const CString& value = request.LookupHeader(TEXT("Range"));
  if (value.IsEmpty()) return whole;
  const CString& ifRange = request.LookupHeader(TEXT("If-Range"));
  if (!ifRange.IsEmpty()) {
    if (IsEntityTagText(ifRange.Str())) {
      if (tag == nullptr || !IsSameStrongTag(ifRange.Str(), *tag)) return whole;
    } else {
      int64_t validator = 0;
      int64_t modified = 0;
      if (written == nullptr || !IsStrongValidator(*written) || !ParseHttpDate(ifRange, validator) ||
          !FileTimeToTimeValue(*written, modified) || validator != modified)
        return whole;
    }
  }
  return ParseByteRange(value, size);
}

// Whether the client's copy is the file's current version. If-None-Match
// decides alone when it came (RFC 9110, 13.2.2): a browser that has the tag
// sends it, and the tag sees a file replaced by one with an older date,
// which the date cannot.
bool ClientCopyIsCurrent(const CRequest& request, const FILETIME* written, const EntityTag* tag) {
  // Read where it stands: most requests have none, and copying costs more
  // than the lookup.
  ReceivedText noneMatch;
  if (request.m_headers.Find(kIfNoneMatch, noneMatch) && !noneMatch.empty())
    return NoneMatchHolds(CString(Widened(noneMatch)).Str(), tag);
  const CString& since = request.LookupHeader(TEXT("If-Modified-Since"));
  int64_t sinceTime = 0;
  return written != nullptr && !since.IsEmpty() && ParseHttpDate(since, sinceTime) &&
         !FileChangedSince(*written, sinceTime);
}

}  // namespace

CResponse::CResponse(const SiteConfig& site, CAnswerSources& sources) : m_site(site), m_sources(sources) {}

CResponse::~CResponse() { GiveBackFile(); }

void CResponse::GiveBackFile() {
  m_sources.GiveBackFile(std::move(m_body.path), m_body.file);
  m_body.file = INVALID_HANDLE_VALUE;
}

ResponseBody CResponse::TakeBody() {
  ResponseBody body;
  body.file = m_body.file;
  body.length = m_body.length;
  body.path = std::move(m_body.path);
  m_body.file = INVALID_HANDLE_VALUE;
  return body;
}

void CResponse::Refuse(LONG code) {
  WriteEmptyStatus(code);
  m_head.End();
}

void CResponse::Answer(const CRequest& request) {
  LONG length = request.m_contentLength;
  LPCWSTR method = request.m_method;

  // Only the launcher's own names; a request that names no host is served.
  const CString& host = request.LookupHeader(TEXT("Host"));
  if (!host.IsEmpty() && !IsLoopbackHost(host.Str())) {
    Refuse(400);
    return;
  }
  if (FromAnotherOrigin(request, m_site.port) || AsksForWebSocket(request)) {
    Refuse(403);
    return;
  }
  const bool head = length == 0 && _wcsicmp(method, TEXT("HEAD")) == 0;
  // The body of a POST is not looked at: it is answered like a GET; a HEAD
  // gets the same header section as a GET, without the body.
  if (!head && !(length == 0 && _wcsicmp(method, TEXT("GET")) == 0) &&
      !(length > 0 && _wcsicmp(method, TEXT("POST")) == 0)) {
    Refuse(501);
    return;
  }
  Target target = ResolveTarget(request.m_url, m_site, m_sources);
  if (target.status == 302) {
    WriteEmptyStatus(302);
    m_head.WriteHeader(kLocation, target.location.Str());
  } else if (target.status != 0) {
    WriteEmptyStatus(target.status);
  } else {
    ServeFile(request, target);
    if (head) GiveBackFile();
  }
  m_head.End();
}

void CResponse::ServeFile(const CRequest& request, Target& target) {
  // The body's path is the target's from here on.
  m_body.path = std::move(target.filePath);
  const CString& filePath = m_body.path;
  m_body.file = target.file;
  target.file = INVALID_HANDLE_VALUE;
  if (target.attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY)) {
    GiveBackFile();
    WriteEmptyStatus(403);
    return;
  }

  if (m_body.file == INVALID_HANDLE_VALUE) {
    m_body.file = m_sources.OpenFile(filePath);
    if (m_body.file == INVALID_HANDLE_VALUE) {
      WriteEmptyStatus(503);
      return;
    }
    // A device or pipe (a name no check above knew) could block the loop
    // on its first read: only a file of a disk is ever read.
    if (GetFileType(m_body.file) != FILE_TYPE_DISK) {
      CloseHandle(m_body.file);
      m_body.file = INVALID_HANDLE_VALUE;
      WriteEmptyStatus(404);
      return;
    }
  }

  // The whole 64-bit size, so that files of 2 GiB and more are announced right;
  // a size that cannot be read is written as -1, as a failed 32-bit query gives.
  FileVersion version;
  const bool known = GetFileVersion(m_body.file, version) != FALSE;
  const int64_t size = known ? version.size : -1;
  const FILETIME* written = known ? &version.writtenTime : nullptr;
  // Lengths and ranges count the bytes as stored, compressed or not.
  const StoredCoding stored = FindStoredCoding(filePath, request);
  const EntityTag tag(version, stored.coding);
  const EntityTag* ownTag = known ? &tag : nullptr;

  if (ClientCopyIsCurrent(request, written, ownTag)) {
    WriteStatus(304);
    WriteCacheHeaders(ownTag, stored);
    WriteSiteHeaders();
    GiveBackFile();
    return;
  }

  ByteRange range = RequestedRange(request, size, written, ownTag);
  if (range.answer == RangeAnswer::NotSatisfiable) {
    WriteStatus(416);
    m_head.WriteHeader(kContentRange, (CString(TEXT("bytes */")) + DecimalText(size)).Str());
    m_head.WriteNumericHeader(kContentLength, 0);
    GiveBackFile();
    return;
  }
  // A file that cannot be positioned is still read from its start: all of it.
  if (range.answer == RangeAnswer::Part && !SetFilePointerEx(m_body.file, range.first, nullptr, FILE_BEGIN))
    range.answer = RangeAnswer::WholeFile;

  if (range.answer == RangeAnswer::Part) {
    m_body.length = range.Length();
    WriteStatus(206);
    WriteContentType(filePath, stored);
    m_head.WriteNumericHeader(kContentLength, range.Length());
    const CString contentRange = CString(TEXT("bytes ")) + DecimalText(range.first) + TEXT("-") +
                                 DecimalText(range.last) + TEXT("/") + DecimalText(size);
    m_head.WriteHeader(kContentRange, contentRange.Str());
    m_head.WriteHeader(kAcceptRanges, kBytes);
  } else {
    // The body stops at the size announced here, however the file grows
    // meanwhile; only a size that could not be read leaves it to the file's end.
    if (size >= 0) m_body.length = size;
    WriteStatus(200);
    WriteContentType(filePath, stored);
    m_head.WriteNumericHeader(kContentLength, size);
  }
  // For browsers that send no fetch metadata: the body is for the site's
  // own pages alone, never a script, image or frame of another origin.
  WriteBuiltInHeader(kResourcePolicy, kSameOrigin);
  if (written != nullptr) m_head.WriteHeader(kLastModified, m_sources.DateOf(*written).Str());
  WriteCacheHeaders(ownTag, stored);
  m_head.WriteNumericHeader(kExpires, -1);
  if (stored.coding != nullptr) m_head.WriteHeader(kContentEncoding, stored.coding);
  WriteSiteHeaders();
}

void CResponse::WriteCacheHeaders(const EntityTag* tag, const StoredCoding& stored) {
  if (tag != nullptr) m_head.WriteHeader(kETag, tag->Text());
  // Every use asks the server first: Chromium takes "Expires: -1" for no
  // date at all and keeps a file for a tenth of its age without asking.
  m_head.WriteHeader(kCacheControl, kNoCache);
  // The same path gives another body to a client that does not take the
  // coding: a cache must keep the two apart.
  if (stored.varies) m_head.WriteHeader(kVary, kAcceptEncoding);
}

void CResponse::WriteStatus(LONG code) {
  m_head.WriteStatusLine(code, m_sources.DateNow().Str());
}

void CResponse::WriteEmptyStatus(LONG code) {
  WriteStatus(code);
  // Its end marked by its length rather than by the server's close, so that
  // the client, which has it all, may close first.
  m_head.WriteNumericHeader(kContentLength, 0);
}

void CResponse::WriteContentType(const CString& path, const StoredCoding& stored) {
  CString::View type;
  if (m_sources.FindContentType(path, stored, type)) m_head.WriteHeader(kContentType, type);
}

void CResponse::WriteSiteHeaders() {
  for (const SiteHeader& header : m_site.headers) m_head.WriteHeader(header.name.Str(), header.value.Str());
}

void CResponse::WriteBuiltInHeader(CString::View name, CString::View value) {
  for (const SiteHeader& header : m_site.headers)
    if (header.name.CompareNoCase(name.data()) == 0) return;
  m_head.WriteHeader(name, value);
}
