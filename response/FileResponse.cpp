#include "conn/CRequestSocket.h"
#include "platform/WinApi.h"
#include "request/CRequest.h"
#include "request/HostName.h"
#include "request/HttpDate.h"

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

  m_file = CreateFileW(request->m_filePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_file == INVALID_HANDLE_VALUE) {
    SendBareStatus(503);
    return FALSE;
  }

  CString since = request->LookupHeader(TEXT("If-Modified-Since"));
  int64_t sinceTime = 0;
  if (!since.IsEmpty() && ParseHttpDate(since, sinceTime) && !FileChangedSince(sinceTime)) {
    WriteStatus(304);
    CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
    AppendToOutput(TEXT("\r\n"));
    return FALSE;
  }

  WriteStatus(200);
  AddContentTypeHeader();
  // The whole 64-bit size, so that files of 2 GiB and more are announced right;
  // a size that cannot be read is written as -1, as a failed 32-bit query gives.
  int64_t size = 0;
  if (!GetFileSizeEx(m_file, &size)) size = -1;
  WriteNumericHeader(TEXT("Content-length"), size);
  FILETIME written = {};
  if (GetFileTime(m_file, nullptr, nullptr, &written)) WriteHeader(TEXT("Last-Modified"), FormatHttpDate(&written));
  WriteNumericHeader(TEXT("Expires"), -1);
  AppendToOutput(TEXT("\r\n"));
  return TRUE;
}

BOOL CRequestSocket::FileChangedSince(int64_t since) {
  FILETIME written = {};
  if (!GetFileTime(m_file, nullptr, nullptr, &written)) return TRUE;
  SYSTEMTIME fields = {};
  if (!FileTimeToSystemTime(&written, &fields)) return TRUE;
  int64_t time = 0;
  if (!FieldsToTime(fields, time)) return TRUE;
  return time > since ? TRUE : FALSE;
}
