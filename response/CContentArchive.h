// The content a bundle carries: a ZIP archive appended to the launcher's own
// executable, which the server then serves in place of the folder. The
// application object opens it once at start and owns it; the server and
// every response read it through CAnswerSources::Archive and own nothing
// of it. Bodies are read from the executable, each from a handle of its own.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"
#include "response/ArchiveIndex.h"

#include <cstdint>
#include <string>

class CContentArchive {
 public:
  // Reads the archive at the end of the file at path (the executable): kRead
  // and the index is built; kNone when the file carries none (or cannot be
  // opened: the folder is served then, as without one); kDamaged with fault
  // set, and nothing may be served.
  ArchiveFound Open(const CString& path, ArchiveFault& fault);

  // The executable's full path, on which a body's file is opened.
  const CString& Path() const { return m_path; }
  const ArchiveIndex& Index() const { return m_index; }
  // TRUE when file, opened on Path, still has the size and last-write time
  // the file had when its index was read: the entries' offsets hold in it.
  BOOL IsIndexedFile(HANDLE file) const;
  // The whole of a small entry's bytes (the site's velmar.ini), inflated if
  // need be; FALSE when they cannot be read or the entry is damaged.
  BOOL ReadEntry(const ArchiveEntry& entry, std::string& bytes) const;

  // The start-up line's text for a damaged archive at path, without the
  // "velmar: " before it: "the content inside PATH is damaged (ENTRY:
  // REASON)". Control characters of a name are written as \xNN, so that
  // the text stays one line.
  static CString FaultText(const CString& path, const ArchiveFault& fault);

 private:
  CString m_path;
  ArchiveIndex m_index;
  int64_t m_size = -1;
  FILETIME m_written = {};
};
