// A folder made for the launcher's user alone and held for as long as this
// object holds it (on POSIX also by a browser that inherits the hold: flock
// on the folder itself; on Windows a handle to it), so that
// RemoveUnheldFolder (PrivateFiles.h) never takes it while its launcher
// runs. Whoever makes it owns it; Remove, or the end of the object, removes
// the folder with all it holds and then lets the hold go. Each backend
// implements it in its browser/PrivateFiles.cpp.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <cstdint>

class HeldFolder {
 public:
  HeldFolder() = default;
  ~HeldFolder() { Remove(); }
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // Makes a new folder below parent, named stem followed by hexadecimal
  // digits of this call's own, and holds it. It is made under another name
  // and given its own only once held, so that no sweep sees it free. Its
  // path; empty when none can be made, or when this object holds one already.
  CString Make(const CString& parent, const CString& stem);
  // Removes the folder, if one is held, with all it holds, then lets go of
  // its hold; once. Safe from another thread than Make's (the launcher's
  // quit may come while the browser's thread makes it): a folder whose Make
  // ends after that goes with the object.
  void Remove();

 private:
  static constexpr intptr_t kNone = -1;
  // Written by Make before the handle that publishes it, read by Remove
  // after taking that handle.
  CString m_path;
  // The lock's descriptor or the folder's HANDLE; whoever exchanges it for
  // kNone removes the folder.
  std::atomic<intptr_t> m_handle{kNone};
};
