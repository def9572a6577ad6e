// A lock file held open for as long as the object holds it: flock on POSIX,
// a file opened without sharing on Windows. The lock ends with the process
// at the latest, so a launcher that was killed never leaves it taken. On
// POSIX a browser started with keepLocks (StartBrowserProcess,
// BrowserProcess.h) inherits it, so that one which outlives its launcher
// keeps the lock taken; no other child does. On Windows no child inherits it.
// Each backend implements it in its browser/PrivateFiles.cpp.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

#include <cstdint>

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock() { Release(); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  enum class Taking {
    kTaken,          // this object now holds the lock
    kHeldElsewhere,  // another holder has it
    kFailed,         // the file cannot be made or opened (FailureReason says why)
  };
  // Takes the lock of the file at path, made when missing.
  Taking Take(const CString& path);
  void Release();
  BOOL IsHeld() const { return m_handle != kNone; }

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t m_handle = kNone;  // the descriptor or HANDLE
};
