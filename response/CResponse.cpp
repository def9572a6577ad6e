#include "response/CResponse.h"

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
constexpr CString::View kVary = TEXT("Vary");
constexpr CString::View kAcceptEncoding = TEXT("Accept-Encoding");
constexpr CString::View kGzip = TEXT("gzip");
constexpr CString::View kFetchSite = TEXT("sec-fetch-site");  // as the request keeps it

// The range a GET asks for, when it applies to this file. HEAD and POST
// always get the whole file. An If-Range date must be the file's own
// Last-Modified to the second, and that date a strong validator; any other
// If-Range value (an entity tag, which this server never gives out) means the
// file may have changed: all of it.
ByteRange RequestedRange(const CRequest& request, int64_t size, const FILETIME* written) {
  ByteRange whole;
  if (_wcsicmp(request.m_method, TEXT("GET")) != 0 || size < 0) return whole;
  const CString& value = request.LookupHeader(TEXT("Range"));
  if (value.IsEmpty()) return whole;
  const CString& ifRange = request.LookupHeader(TEXT("If-Range"));
  if (!ifRange.IsEmpty()) {
    int64_t validator = 0;
    int64_t modified = 0;
    if (written == nullptr || !IsStrongValidator(*written) || !ParseHttpDate(ifRange, validator) ||
        !FileTimeToTimeValue(*written, modified) || validator != modified)
      return whole;
  }
  return ParseByteRange(value, size);
}

// Fetch metadata: a browser says whose page asks. Only the site's own pages
// and the user's own navigation (the launcher's start, a typed address) are
// served; another port of localhost, another site and every value not known
// here are not. Clients that send no such header are served as ever.
bool FromAnotherOrigin(const CRequest& request) {
  ReceivedText site;
  if (!request.m_headers.Find(kFetchSite, site)) return false;
  while (!site.empty() && CString::IsWhiteSpace(CharOf(site.back()))) site.remove_suffix(1);
  return site != "same-origin" && site != "none";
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
  WriteStatus(code);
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
  if (FromAnotherOrigin(request)) {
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
    WriteStatus(302);
    m_head.WriteHeader(kLocation, target.location.Str());
  } else if (target.status != 0) {
    WriteStatus(target.status);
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
    WriteStatus(403);
    return;
  }

  if (m_body.file == INVALID_HANDLE_VALUE) m_body.file = m_sources.OpenFile(filePath);
  if (m_body.file == INVALID_HANDLE_VALUE) {
    WriteStatus(503);
    return;
  }

  if (AnswerIfNotModified(request, false)) return;

  // The whole 64-bit size, so that files of 2 GiB and more are announced right;
  // a size that cannot be read is written as -1, as a failed 32-bit query gives.
  int64_t size = 0;
  if (!GetFileSizeEx(m_body.file, &size)) size = -1;
  // Lengths and ranges count the bytes as stored, compressed or not.
  const StoredCoding stored = FindStoredCoding(filePath, request);
  WriteBodyAnswer(request, filePath, stored, size, 0, true, stored.coding, false);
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
    WriteStatus(503);
    return;
  }
  const bool deflated = entry.method == EntryMethod::kDeflated;

  // The archive's own time is every entry's.
  if (AnswerIfNotModified(request, deflated)) return;

  const StoredCoding stored = FindStoredCoding(target.filePath, request);
  const int64_t size = static_cast<int64_t>(entry.size);
  const int64_t start = static_cast<int64_t>(entry.dataOffset);
  if (!deflated) {
    WriteBodyAnswer(request, target.filePath, stored, size, start, true, stored.coding, false);
    return;
  }
  // Deflated: as it is stored, in a gzip member, when the client takes
  // gzip (a file stored compressed is sent with its own coding instead);
  // inflated otherwise. Either way the whole entry.
  if (stored.coding == nullptr && RequestAcceptsCoding(request, kGzip.data())) {
    const auto header = GzipHeader();
    const auto trailer = GzipTrailer(entry.crc, entry.size);
    const int64_t storedSize = static_cast<int64_t>(entry.storedSize);
    WriteBodyAnswer(request, target.filePath, stored, kGzipHeaderSize + storedSize + kGzipTrailerSize, start, false,
                    kGzip.data(), true);
    if (m_body.file == INVALID_HANDLE_VALUE) return;
    m_body.length = storedSize;
    m_body.entry = std::make_unique<EntryBody>();
    m_body.entry->prefix.assign(header.begin(), header.end());
    m_body.entry->suffix.assign(trailer.begin(), trailer.end());
    return;
  }
  WriteBodyAnswer(request, target.filePath, stored, size, start, false, stored.coding, true);
  if (m_body.file == INVALID_HANDLE_VALUE) return;
  m_body.entry = std::make_unique<EntryBody>();
  m_body.entry->inflater = std::make_unique<CEntryInflater>(entry.storedSize, entry.size, entry.crc);
}

bool CResponse::AnswerIfNotModified(const CRequest& request, bool vary) {
  const CString& since = request.LookupHeader(TEXT("If-Modified-Since"));
  int64_t sinceTime = 0;
  if (since.IsEmpty() || !ParseHttpDate(since, sinceTime) || FileChangedSince(m_body.file, sinceTime)) return false;
  WriteStatus(304);
  if (vary) m_head.WriteHeader(kVary, kAcceptEncoding);
  WriteSiteHeaders();
  GiveBackFile();
  return true;
}

void CResponse::WriteBodyAnswer(const CRequest& request, const CString& typedPath, const StoredCoding& stored,
                                int64_t size, int64_t start, bool ranged, LPCWSTR encoding, bool vary) {
  FILETIME written = {};
  BOOL hasTime = GetFileTime(m_body.file, nullptr, nullptr, &written);
  if (start != 0 && !SetFilePointerEx(m_body.file, start, nullptr, FILE_BEGIN)) {
    GiveBackFile();
    WriteStatus(503);
    return;
  }

  ByteRange range;
  if (ranged) range = RequestedRange(request, size, hasTime ? &written : nullptr);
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
      WriteStatus(503);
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
  if (hasTime) m_head.WriteHeader(kLastModified, m_sources.DateOf(written).Str());
  m_head.WriteNumericHeader(kExpires, -1);
  if (encoding != nullptr) m_head.WriteHeader(kContentEncoding, encoding);
  if (vary) m_head.WriteHeader(kVary, kAcceptEncoding);
  WriteSiteHeaders();
}

void CResponse::WriteStatus(LONG code) {
  m_head.WriteStatusLine(code, m_sources.DateNow().Str());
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
