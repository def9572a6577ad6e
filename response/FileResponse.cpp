#include "conn/CRequestSocket.h"
#include "conn/ServerSettings.h"
#include "conn/WaitingConnections.h"
#include "platform/WinApi.h"
#include "request/CRequest.h"
#include "request/HostName.h"
#include "request/HttpDate.h"
#include "request/HttpDateClock.h"
#include "response/ByteRange.h"
#include "response/ContentCoding.h"

namespace {

HANDLE OpenTarget(const CString& path) {
  return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
}

// RFC 9110's rule for a Last-Modified date to count as a strong validator:
// the file was last written at least a second before the answer's Date.
// Within that second a rewrite keeps the same Last-Modified text, so an equal
// date proves nothing.
bool IsStrongValidator(const FILETIME& written) {
  FILETIME now = {};
  GetSystemTimeAsFileTime(&now);
  const auto units = [](const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  };
  constexpr int64_t kSecond = 10'000'000;  // file-time units of 100 ns
  return units(now) - units(written) >= kSecond;
}

// The range a GET asks for, when it applies to this file. HEAD and POST
// always get the whole file. An If-Range date must be the file's own
// Last-Modified to the second, and that date a strong validator; any other
// If-Range value (an entity tag, which this server never gives out) means the
// file may have changed: all of it.
ByteRange RequestedRange(CRequest& request, int64_t size, const FILETIME* written) {
  ByteRange whole;
  if (_wcsicmp(request.m_method, TEXT("GET")) != 0 || size < 0) return whole;
  CString value = request.LookupHeader(TEXT("Range"));
  if (value.IsEmpty()) return whole;
  CString ifRange = request.LookupHeader(TEXT("If-Range"));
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
  CString site;
  if (!request.m_headers.Lookup(TEXT("sec-fetch-site"), site)) return false;
  site.TrimRight();
  return site != TEXT("same-origin") && site != TEXT("none");
}

}  // namespace

int CRequestSocket::Dispatch() {
  CString path;
  CRequest* request = m_request;
  LONG length = request->m_contentLength;
  LPCWSTR method = request->m_method;

  // Only the launcher's own names; a request that names no host is served.
  CString host = request->LookupHeader(TEXT("Host"));
  if (!host.IsEmpty() && !IsLoopbackHost(host)) {
    SendBareStatus(400);
    return 0;
  }
  if (FromAnotherOrigin(*request)) {
    SendBareStatus(403);
    return 0;
  }
  if ((length == 0 && _wcsicmp(method, TEXT("GET")) == 0) || (length > 0 && _wcsicmp(method, TEXT("POST")) == 0)) {
    // The body of a POST is not looked at: it is answered like a GET.
    ResolveTarget(path);
    if (request->m_status == 0 && ServeFile()) LoadFileChunk();
  } else if (length == 0 && _wcsicmp(method, TEXT("HEAD")) == 0) {
    // The same header section as a GET, without the body.
    ResolveTarget(path);
    if (request->m_status == 0) ServeFile();
    if (m_file != INVALID_HANDLE_VALUE) {
      CloseHandle(m_file);
      m_file = INVALID_HANDLE_VALUE;
    }
  } else {
    SendBareStatus(501);
  }
  return 0;
}

BOOL CRequestSocket::ServeFile() {
  CRequest* request = m_request;
  if (request->m_attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY)) {
    SendBareStatus(403);
    return FALSE;
  }

  m_file = OpenTarget(request->m_filePath);
  // Out of descriptors: a connection that still waits for its request gives
  // its own up, so that this request, which came whole, is answered.
  if (m_file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_TOO_MANY_OPEN_FILES && m_server != nullptr &&
      m_server->WaitingConnections().EndOldest())
    m_file = OpenTarget(request->m_filePath);
  if (m_file == INVALID_HANDLE_VALUE) {
    SendBareStatus(503);
    return FALSE;
  }

  CString since = request->LookupHeader(TEXT("If-Modified-Since"));
  int64_t sinceTime = 0;
  if (!since.IsEmpty() && ParseHttpDate(since, sinceTime) && !FileChangedSince(sinceTime)) {
    WriteStatus(304);
    WriteSiteHeaders();
    CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    AppendToOutput(TEXT("\r\n"));
    return FALSE;
  }

  // The whole 64-bit size, so that files of 2 GiB and more are announced right;
  // a size that cannot be read is written as -1, as a failed 32-bit query gives.
  int64_t size = 0;
  if (!GetFileSizeEx(m_file, &size)) size = -1;
  FILETIME written = {};
  BOOL hasTime = GetFileTime(m_file, nullptr, nullptr, &written);

  ByteRange range = RequestedRange(*request, size, hasTime ? &written : nullptr);
  // Lengths and ranges count the bytes as stored, compressed or not.
  const StoredCoding stored = FindStoredCoding(request->m_filePath, request->LookupHeader(TEXT("Accept-Encoding")));
  if (range.answer == RangeAnswer::NotSatisfiable) {
    WriteStatus(416);
    WriteHeader(TEXT("Content-Range"), CString(TEXT("bytes */")) + DecimalText(size));
    WriteNumericHeader(TEXT("Content-length"), 0);
    CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    AppendToOutput(TEXT("\r\n"));
    return FALSE;
  }
  // A file that cannot be positioned is still read from its start: all of it.
  if (range.answer == RangeAnswer::Part && !SetFilePointerEx(m_file, range.first, nullptr, FILE_BEGIN))
    range.answer = RangeAnswer::WholeFile;

  if (range.answer == RangeAnswer::Part) {
    m_fileLeft = range.Length();
    WriteStatus(206);
    AddContentTypeHeader(stored);
    WriteNumericHeader(TEXT("Content-length"), range.Length());
    WriteHeader(TEXT("Content-Range"), CString(TEXT("bytes ")) + DecimalText(range.first) + TEXT("-") +
                                           DecimalText(range.last) + TEXT("/") + DecimalText(size));
    WriteHeader(TEXT("Accept-Ranges"), TEXT("bytes"));
  } else {
    // The body stops at the size announced here, however the file grows
    // meanwhile; only a size that could not be read leaves it to the file's end.
    if (size >= 0) m_fileLeft = size;
    WriteStatus(200);
    AddContentTypeHeader(stored);
    WriteNumericHeader(TEXT("Content-length"), size);
  }
  // For browsers that send no fetch metadata: the body is for the site's
  // own pages alone, never a script, image or frame of another origin.
  WriteBuiltInHeader(TEXT("Cross-Origin-Resource-Policy"), TEXT("same-origin"));
  if (hasTime)
    WriteHeader(TEXT("Last-Modified"), m_server != nullptr ? m_server->DateClock().Of(written) : FormatHttpDate(&written));
  WriteNumericHeader(TEXT("Expires"), -1);
  if (stored.coding != nullptr) WriteHeader(TEXT("Content-Encoding"), stored.coding);
  WriteSiteHeaders();
  AppendToOutput(TEXT("\r\n"));
  return TRUE;
}

BOOL CRequestSocket::FileChangedSince(int64_t since) {
  FILETIME written = {};
  if (!GetFileTime(m_file, nullptr, nullptr, &written)) return TRUE;
  int64_t time = 0;
  if (!FileTimeToTimeValue(written, time)) return TRUE;
  return time > since || !IsStrongValidator(written) ? TRUE : FALSE;
}
