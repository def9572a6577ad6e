// The files the server keeps open between the requests for them: a page asks
// for the same few files again and again, and a kept file costs the next
// request one lookup of its path (StillSameFile) where examining and opening
// it anew costs a lookup, an open, a status and a close.
//
// The server's shared state (net/ServerShared) owns the table, and the
// table owns each handle in it; a handle taken out belongs to the taker
// alone until it is given back. Used on the server's thread alone.
//
// A file unused for kIdleMs is closed at the next Take or Give after that,
// and, at rest, by a timer of the table's window that runs every kIdleMs
// from the first file kept to the first tick that finds nothing kept: a
// server at rest holds no file longer than twice kIdleMs. A busy server
// takes and gives its files back all the time, and leaves the timer be.
// Without a window (tests) only Take and Give close. Where the system cannot
// check a kept file (CanKeepOpenFiles), nothing is kept: Give closes at once.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class CKeptFiles {
 public:
  // Enough for the files of a page; each costs one descriptor while kept.
  static constexpr size_t kMaxFiles = 16;
  // How long a file stays open after its last use.
  static constexpr int64_t kIdleMs = 1000;

  // timerWindow (not owned; may be null) carries the timer that closes idle
  // files at rest; it must outlive the table.
  explicit CKeptFiles(HWND timerWindow = nullptr);
  // Closes every kept file and stops the timer.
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
  // already, the table is full, or nothing can be kept. A kept file's path
  // moves into the table, which leaves the caller's empty: its text is not
  // copied. The caller's path stays as it is otherwise. Nothing for
  // INVALID_HANDLE_VALUE, which every connection and response without a body
  // file gives, checked here without a call.
  void Give(CString&& path, HANDLE file) {
    if (file != INVALID_HANDLE_VALUE) Keep(std::move(path), file);
  }
  // Closes every kept file, for a caller short of descriptors; TRUE when at
  // least one was closed.
  BOOL CloseAll();
  // Closes the files unused for kIdleMs at nowMs (SteadyMs).
  void CloseIdle(int64_t nowMs);

  // How many files are kept now.
  size_t Count() const { return m_files.size(); }

 private:
  struct KeptFile {
    CString path;
    HANDLE file;
    int64_t lastUseMs;  // SteadyMs
  };
  // Give for a file.
  void Keep(CString&& path, HANDLE file);
  // Takes the entry at index out of the table, without closing its file.
  void Remove(size_t index);
  // Closes the entry at index and takes it out of the table.
  void Drop(size_t index);
  // The window timer's function; the timer's id is the table's address.
  static void CALLBACK OnIdleTimer(HWND window, UINT message, UINT_PTR id, DWORD tick);

  HWND m_timerWindow;
  // SetTimer's result while the timer runs, 0 while it does not.
  UINT_PTR m_timer = 0;
  std::vector<KeptFile> m_files;
};
