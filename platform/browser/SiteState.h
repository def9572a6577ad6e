// The state a document root keeps from one start to the next: one folder per
// root below SitesFolder(), which holds the root's full path ("root"), the
// port the launcher last listened on ("port"), the dedicated browser profile
// ("profile") and the lock file ("lock") that one launcher at a time holds.
// Removing the folder forgets the site.
#pragma once

#include "platform/CString.h"
#include "platform/browser/BrowserHooks.h"

// The state folder's name for a root, taken in its PathIdentity and without
// trailing separators: its base name (characters that a file name cannot
// hold replaced by '_', cut to 40 characters, "root" when it has none), '-'
// and 16 hexadecimal digits of a hash of the whole path.
CString SiteFolderName(const CString& root);

class SiteState {
 public:
  // Finds or makes the root's state folder below sites and takes its lock.
  // A folder of that name that records another root is passed over for the
  // same name with "-2" to "-9". IsHeld is FALSE when there is no place for
  // state or another launcher holds the lock: nothing is kept then.
  void Open(const CString& sites, const CString& root);
  BOOL IsHeld() const { return m_lock.IsHeld(); }
  // Ends the hold; the folder stays.
  void Close();

  // The port remembered for the root, 0 for none (or without the hold).
  UINT RememberedPort() const;
  // Remembers the port for the next start; nothing without the hold or for 0.
  void RememberPort(UINT port);
  // The profile folder, made when missing; empty without the hold or when it
  // cannot be made.
  CString ProfileFolder();

  const CString& Folder() const { return m_folder; }

 private:
  CString m_folder;  // empty until Open took a folder
  FolderLock m_lock;
};
