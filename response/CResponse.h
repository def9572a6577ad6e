// The answer to one request: its status, its header section and the source
// of its body. The connection makes one for its complete (or refused)
// request, appends the header section to its output and takes the body to
// send. It is a function of its inputs: the request, the fixed SiteConfig
// and what it asks its CAnswerSources for, owning nothing of either.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"
#include "response/HeaderSection.h"

#include <cstdint>
#include <memory>
#include <string>

class CAnswerSources;
class CEntryInflater;
class CRequest;
class EntityTag;
struct SiteConfig;
struct StoredCoding;
struct Target;

// What tells a client's copy from the body's current version, as read once
// for an answer: the write time and the tag (null where they cannot be
// read), and whether the body depends on the request's Accept-Encoding.
struct Validation {
  const FILETIME* written = nullptr;
  const EntityTag* tag = nullptr;
  bool varies = false;
};

// A body's length when it runs to the end of the file.
constexpr int64_t kUpToFileEnd = INT64_MAX;

// An archive's deflated entry, sent in gzip framing or inflated.
struct EntryBody {
  // Sent before the file's bytes and after them: the gzip framing
  // (GzipFraming.h), with length counting the file's bytes alone; empty
  // when inflated.
  std::string prefix;
  std::string suffix;
  // Makes the body's bytes from the file's when sent inflated, with length
  // counting the inflated bytes; null in gzip framing.
  std::unique_ptr<CEntryInflater> inflater;
  ~EntryBody();
};

// What follows the header section: length bytes of file from where it stands.
struct ResponseBody {
  // Open for reading at the body's first byte; INVALID_HANDLE_VALUE for no body.
  HANDLE file = INVALID_HANDLE_VALUE;
  // The Content-length or the range's length the header announced, so that a
  // file growing meanwhile cannot send more than announced. The file's own
  // end can stop the body sooner, which ends the connection short.
  // kUpToFileEnd only when the file's size could not be read.
  int64_t length = kUpToFileEnd;
  // The path file was opened on: its owner, done with it, gives it back
  // under this name (CAnswerSources::GiveBackFile).
  CString path;
  // What an archive's deflated entry adds to its file's bytes (EntryBody);
  // null for every other body, which costs a file's answer nothing.
  std::unique_ptr<EntryBody> entry;
};

class CResponse {
 public:
  CResponse(const SiteConfig& site, CAnswerSources& sources);
  // Gives a body file that was not taken back to the sources.
  ~CResponse();
  CResponse(const CResponse&) = delete;
  CResponse& operator=(const CResponse&) = delete;

  // Answers a complete request, once: the Host check and the refusal of
  // other origins and WebSocket handshakes, then the method and body length,
  // then the target and the file.
  void Answer(const CRequest& request);
  // Answers with the bare status, once: a request that could not be read, or
  // one Answer refuses before looking at its target.
  void Refuse(LONG code);
  // Writes the 200, 206, 304 or 416 header section for the target, whose
  // status is 0, or a 403 or 503 answer, without ending it; used by Answer.
  // Takes over the target's filePath, which it leaves empty, and its kept
  // file, if any; has the sources open filePath otherwise.
  void ServeFile(const CRequest& request, Target& target);

  // The header section, ended once Answer or Refuse returned.
  const CHeaderSection& Head() const { return m_head; }
  // The body, which the caller then owns; no body once taken.
  ResponseBody TakeBody();
  // The body as it stands, still owned here.
  const ResponseBody& Body() const { return m_body; }

 private:
  // The 304 answer, when the request's If-None-Match, or without one its
  // If-Modified-Since, holds for the body's validation, with the body given
  // back; false when the body is to be sent. The one place where a
  // request's validators are weighed against the body's.
  bool AnswerIfNotModified(const CRequest& request, const Validation& validation);
  // ServeFile for an entry of the server's archive (Target::entry): read
  // from the executable at the entry's place, stored bytes as a file's,
  // deflated ones in gzip framing or inflated.
  void ServeEntry(const CRequest& request, Target& target);
  // The 200, 206 or 416 header section for a body of size bytes whose
  // first byte stands at start in m_body.file, which it positions; ranges
  // apply only with ranged, and If-Range by the validation. encoding: the
  // Content-Encoding, if any.
  void WriteBodyAnswer(const CRequest& request, const CString& typedPath, const StoredCoding& stored, int64_t size,
                       int64_t start, bool ranged, LPCWSTR encoding, const Validation& validation);
  // Writes the status line for code from the string table with the Server,
  // Date and Connection headers.
  void WriteStatus(LONG code);
  // The status line of a response without a body (but a 304's), with its
  // length, 0.
  void WriteEmptyStatus(LONG code);
  // Writes the Content-type line the file at path gets, if any.
  void WriteContentType(const CString& path, const StoredCoding& stored);
  // Writes the ETag (if any), the Cache-Control that has every use
  // revalidated and, for a body that depends on the request's
  // Accept-Encoding, the Vary line: the lines a 304 repeats of its 200.
  void WriteCacheHeaders(const Validation& validation);
  // Writes the headers the site's settings add, if any.
  void WriteSiteHeaders();
  // Writes "name: value" unless the site's settings name that header, whose
  // own line WriteSiteHeaders writes instead. name is followed by a
  // character 0, as a literal is.
  void WriteBuiltInHeader(CString::View name, CString::View value);
  // Gives the body's file back to the sources: no body follows.
  void GiveBackFile();

  const SiteConfig& m_site;
  CAnswerSources& m_sources;
  CHeaderSection m_head;
  ResponseBody m_body;
};
