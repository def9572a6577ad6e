#include "response/CResponse.h"

#include "platform/FileVersion.h"
#include "platform/WinApi.h"
#include "request/CRequest.h"
#include "request/HostName.h"
#include "request/HttpDate.h"
#include "request/ReceivedText.h"
#include "response/AnswerSources.h"
#include "response/ArchiveTarget.h"
#include "response/ByteRange.h"
#include "response/CContentArchive.h"
#include "response/ContentCoding.h"
#include "response/EntryInflater.h"
#include "response/GzipFraming.h"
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
constexpr CString::View kAcceptEncoding = TEXT("Accept-Encoding");
constexpr CString::View kGzip = TEXT("gzip");
// The names of the request's headers read here, lowered as the request keeps
// them: a lookup by such a name compares without folding.
constexpr CString::View kHost = TEXT("host");
constexpr CString::View kRange = TEXT("range");
constexpr CString::View kIfRange = TEXT("if-range");
constexpr CString::View kIfNoneMatch = TEXT("if-none-match");
constexpr CString::View kIfModifiedSince = TEXT("if-modified-since");

// The range a GET asks for, when it applies to this file. HEAD and POST
// always get the whole file. An If-Range tag must be the file's own strong
// tag; an If-Range date must be the file's own Last-Modified to the second,
// and that date a strong validator. Anything else means the file may have
// changed: all of it.
ByteRange RequestedRange(const CRequest& request, int64_t size, const FILETIME* written, const EntityTag* tag) {
  ByteRange whole;
  // The header first: most requests have none, and its lookup costs less
  // than the method's comparison.
  ReceivedText range;
  if (!request.m_headers.Find(kRange, range) || range.empty()) return whole;
  if (_wcsicmp(request.m_method, TEXT("GET")) != 0 || size < 0) return whole;
  ReceivedText ifRangeText;
  if (request.m_headers.Find(kIfRange, ifRangeText) && !ifRangeText.empty()) {
    const CString ifRange(Widened(ifRangeText));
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
  return ParseByteRange(CString(Widened(range)), size);
}

// Whether the client's copy is the file's current version. If-None-Match
// decides alone when it came (RFC 9110, 13.2.2): a browser that has the tag
// sends it, and the tag sees a file replaced by one with an older date,
// which the date cannot.
bool ClientCopyIsCurrent(const CRequest& request, const FILETIME* written, const EntityTag* tag) {
  // Each read where it stands and copied only when present: most requests
  // have neither, and copying costs more than the lookup.
  ReceivedText noneMatch;
  if (request.m_headers.Find(kIfNoneMatch, noneMatch) && !noneMatch.empty())
    return NoneMatchHolds(CString(Widened(noneMatch)).Str(), tag);
  ReceivedText since;
  int64_t sinceTime = 0;
  return written != nullptr && request.m_headers.Find(kIfModifiedSince, since) && !since.empty() &&
         ParseHttpDate(CString(Widened(since)), sinceTime) && !FileChangedSince(*written, sinceTime);
}

}  // namespace

CResponse::CResponse(const SiteConfig& site, CAnswerSources& sources) : m_site(site), m_sources(sources) {}

CResponse::~CResponse() { GiveBackFile(); }

void CResponse::GiveBackFile() {
  m_sources.GiveBackFile(std::move(m_body.path), m_body.file);
  m_body.file = INVALID_HANDLE_VALUE;
  if (m_body.entry) m_body.entry.reset();
}

EntryBody::~EntryBody() = default;

ResponseBody CResponse::TakeBody() {
  ResponseBody body;
  body.file = m_body.file;
  body.length = m_body.length;
  body.path = std::move(m_body.path);
  body.entry = std::move(m_body.entry);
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
  ReceivedText host;
  if (request.m_headers.Find(kHost, host) && !host.empty() && !IsLoopbackHost(host)) {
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
  const CContentArchive* archive = m_sources.Archive();
  Target target = archive != nullptr ? ResolveArchiveTarget(request.m_url, m_site, *archive)
                                     : ResolveTarget(request.m_url, m_site, m_sources);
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
  if (target.entry != nullptr) {
    ServeEntry(request, target);
    return;
  }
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
  const Validation validation{written, known ? &tag : nullptr, stored.varies};
  if (AnswerIfNotModified(request, validation)) return;
  WriteBodyAnswer(request, filePath, stored, size, 0, true, stored.coding, validation);
}

void CResponse::ServeEntry(const CRequest& request, Target& target) {
  const CContentArchive& archive = *m_sources.Archive();
  const ArchiveEntry& entry = *target.entry;
  m_body.path = archive.Path();
  m_body.file = m_sources.TakeKeptFile(m_body.path);
  if (m_body.file == INVALID_HANDLE_VALUE) m_body.file = m_sources.OpenFile(m_body.path);
  // An executable replaced at its path since the start: the index's places
  // do not hold in the new one, which the next start reads.
  if (m_body.file != INVALID_HANDLE_VALUE && !archive.IsIndexedFile(m_body.file)) {
    CloseHandle(m_body.file);
    m_body.file = INVALID_HANDLE_VALUE;
  }
  if (m_body.file == INVALID_HANDLE_VALUE) {
    WriteEmptyStatus(503);
    return;
  }
  const bool deflated = entry.method == EntryMethod::kDeflated;
  const StoredCoding stored = FindStoredCoding(target.filePath, request);
  // Deflated: as it is stored, in a gzip member, when the client takes
  // gzip (a file stored compressed is sent with its own coding instead);
  // inflated otherwise. Either way the whole entry.
  const bool framed = deflated && stored.coding == nullptr && RequestAcceptsCoding(request, kGzip.data());
  const LPCWSTR encoding = framed ? kGzip.data() : stored.coding;

  // The archive's own time is every entry's; the tag is the entry's bytes'
  // CRC-32 and size, with the coding they go in.
  FileVersion version;
  const bool known = GetFileVersion(m_body.file, version) != FALSE;
  const EntityTag tag(entry.crc, entry.size, version.writtenTime, encoding);
  const Validation validation{known ? &version.writtenTime : nullptr, known ? &tag : nullptr,
                              deflated || stored.varies};
  if (AnswerIfNotModified(request, validation)) return;

  const int64_t size = static_cast<int64_t>(entry.size);
  const int64_t start = static_cast<int64_t>(entry.dataOffset);
  if (!deflated) {
    WriteBodyAnswer(request, target.filePath, stored, size, start, true, encoding, validation);
    return;
  }
  if (framed) {
    const auto header = GzipHeader();
    const auto trailer = GzipTrailer(entry.crc, entry.size);
    const int64_t storedSize = static_cast<int64_t>(entry.storedSize);
    WriteBodyAnswer(request, target.filePath, stored, kGzipHeaderSize + storedSize + kGzipTrailerSize, start, false,
                    encoding, validation);
    if (m_body.file == INVALID_HANDLE_VALUE) return;
    m_body.length = storedSize;
    m_body.entry = std::make_unique<EntryBody>();
    m_body.entry->prefix.assign(header.begin(), header.end());
    m_body.entry->suffix.assign(trailer.begin(), trailer.end());
    return;
  }
  WriteBodyAnswer(request, target.filePath, stored, size, start, false, encoding, validation);
  if (m_body.file == INVALID_HANDLE_VALUE) return;
  m_body.entry = std::make_unique<EntryBody>();
  m_body.entry->inflater = std::make_unique<CEntryInflater>(entry.storedSize, entry.size, entry.crc);
}

bool CResponse::AnswerIfNotModified(const CRequest& request, const Validation& validation) {
  if (!ClientCopyIsCurrent(request, validation.written, validation.tag)) return false;
  WriteStatus(304);
  WriteCacheHeaders(validation);
  WriteSiteHeaders();
  GiveBackFile();
  return true;
}

void CResponse::WriteBodyAnswer(const CRequest& request, const CString& typedPath, const StoredCoding& stored,
                                int64_t size, int64_t start, bool ranged, LPCWSTR encoding,
                                const Validation& validation) {
  if (start != 0 && !SetFilePointerEx(m_body.file, start, nullptr, FILE_BEGIN)) {
    GiveBackFile();
    WriteEmptyStatus(503);
    return;
  }

  ByteRange range;
  if (ranged) range = RequestedRange(request, size, validation.written, validation.tag);
  if (range.answer == RangeAnswer::NotSatisfiable) {
    WriteStatus(416);
    m_head.WriteHeader(kContentRange, (CString(TEXT("bytes */")) + DecimalText(size)).Str());
    m_head.WriteNumericHeader(kContentLength, 0);
    GiveBackFile();
    return;
  }
  // A file that cannot be positioned is still read from its start: all of it.
  if (range.answer == RangeAnswer::Part && !SetFilePointerEx(m_body.file, start + range.first, nullptr, FILE_BEGIN)) {
    range.answer = RangeAnswer::WholeFile;
    if (start != 0 && !SetFilePointerEx(m_body.file, start, nullptr, FILE_BEGIN)) {
      GiveBackFile();
      WriteEmptyStatus(503);
      return;
    }
  }

  if (range.answer == RangeAnswer::Part) {
    m_body.length = range.Length();
    WriteStatus(206);
    WriteContentType(typedPath, stored);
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
    WriteContentType(typedPath, stored);
    m_head.WriteNumericHeader(kContentLength, size);
  }
  // For browsers that send no fetch metadata: the body is for the site's
  // own pages alone, never a script, image or frame of another origin.
  WriteBuiltInHeader(kResourcePolicy, kSameOrigin);
  if (validation.written != nullptr)
    m_head.WriteHeader(kLastModified, m_sources.DateOf(*validation.written).Str());
  WriteCacheHeaders(validation);
  m_head.WriteNumericHeader(kExpires, -1);
  if (encoding != nullptr) m_head.WriteHeader(kContentEncoding, encoding);
  WriteSiteHeaders();
}

void CResponse::WriteCacheHeaders(const Validation& validation) {
  if (validation.tag != nullptr) m_head.WriteHeader(kETag, validation.tag->Text());
  // Every use asks the server first: Chromium takes "Expires: -1" for no
  // date at all and keeps a file for a tenth of its age without asking.
  m_head.WriteHeader(kCacheControl, kNoCache);
  // The same path gives another body to a client that does not take the
  // coding: a cache must keep the two apart.
  if (validation.varies) m_head.WriteHeader(kVary, kAcceptEncoding);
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
