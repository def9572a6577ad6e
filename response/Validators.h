// What tells a client whether its copy of a file is the file's current
// version: the entity tag, and the Last-Modified date where no tag was sent.
// The response reads the open file's version (platform/FileVersion.h) once
// and decides If-None-Match, If-Modified-Since and If-Range through these.
#pragma once

#include "platform/CString.h"
#include "platform/FileVersion.h"
#include "platform/WinTypes.h"

#include <cstdint>

// RFC 9110's rule for a validator to count as strong: the file was last
// written at least a second before the answer's Date. Within that second a
// rewrite keeps the same Last-Modified text, and the file system's clock may
// not tick between two writes either, so an equal date or tag proves nothing.
bool IsStrongValidator(const FILETIME& written);
// TRUE when a file last written at written was written after since (whole
// seconds) or within the last second (its date cannot tell a change in that
// second).
BOOL FileChangedSince(const FILETIME& written, int64_t since);

// The entity tag of a version, with the quotes: the volume, index, size and
// write time in hexadecimal, and the coding the body is sent in, if any (a
// stored NAME.js.gz sent as gzip is another representation than the same
// bytes sent as they are). Weak ("W/" in front) unless IsStrongValidator.
class EntityTag {
 public:
  EntityTag(const FileVersion& version, LPCWSTR coding);
  // The tag of an archive's entry: its bytes' CRC-32 and size, which a
  // rebuilt archive changes with the bytes alone, and the coding it is sent
  // in; weak by the same rule, on the archive's own write time.
  EntityTag(uint32_t crc, uint64_t size, const FILETIME& archiveWritten, LPCWSTR coding);
  CString::View Text() const { return CString::View(m_text, m_length); }
  bool IsWeak() const { return m_text[0] == u'W'; }

 private:
  void Open(const FILETIME& written);
  void Put(WCHAR c) { m_text[m_length++] = c; }
  // Written from the last digit back, the count of digits known first.
  void Hex(uint64_t value);
  void Close(LPCWSTR coding);

  WCHAR m_text[96];
  size_t m_length = 0;
};

// If-None-Match's value against the file's tag (null when the file's version
// cannot be read): TRUE for "*" or a list that holds the tag by the weak
// comparison (W/ ignored on both sides). A value that is not such a list
// matches nothing, so the file is sent.
bool NoneMatchHolds(CString::View value, const EntityTag* tag);
// TRUE when an If-Range value is written as an entity tag, not a date.
bool IsEntityTagText(CString::View value);
// An If-Range tag against the file's: the strong comparison, which a weak tag
// on either side never passes.
bool IsSameStrongTag(CString::View value, const EntityTag& tag);
