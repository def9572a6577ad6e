// The files the server keeps open between the requests for them: a page asks
// for the same few files again and again, and a kept file costs the next
// request one lookup of its path (StillSameFile) where examining and opening
// it anew costs a lookup, an open, a status and a close.
//
// The server (net/CLocalServer) owns the table, and the table owns each
// handle in it; a handle taken out belongs to the taker alone until it is
// given back. Used on the server's thread alone.
//
// A file unused for kIdleMs is closed at the next Take or Give after that
// (no timer: a server at rest may hold its last few files open until the
// next request comes). Where the system cannot check a kept file
// (CanKeepOpenFiles), nothing is kept: Give closes at once.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CKeptFiles {
 public:
  // Enough for the files of a page; each costs one descriptor while kept.
  static constexpr size_t kMaxFiles = 16;
  // How long a file stays open after its last use.
  static constexpr int64_t kIdleMs = 1000;

  CKeptFiles() = default;
  // Closes every kept file.
  ~CKeptFiles();
  CKeptFiles(const CKeptFiles&) = delete;
  CKeptFiles& operator=(const CKeptFiles&) = delete;

  // The file kept for exactly path, out of the table and owned by the caller,
  // positioned at its start, when it still reads what path names now.
  // INVALID_HANDLE_VALUE when none is kept for path (no system call then) or
  // the kept one no longer matches, which is closed.
  HANDLE Take(const CString& path);
  // The caller is done with file, opened on path (CreateFileW), and hands it
  // over: kept for the next Take of path, or closed when one is kept for path
  // already, the table is full, or nothing can be kept.
  void Give(const CString& path, HANDLE file);
  // Closes every kept file, for a caller short of descriptors; TRUE when at
  // least one was closed.
  BOOL CloseAll();

  // How many files are kept now.
  size_t Count() const { return m_files.size(); }

 private:
  struct KeptFile {
    CString path;
    HANDLE file;
    int64_t lastUseMs;  // SteadyMs
  };
  // Closes the files unused for kIdleMs.
  void CloseIdle(int64_t nowMs);
  // Closes the entry at index and drops it from the table.
  void Drop(size_t index);

  std::vector<KeptFile> m_files;
};
