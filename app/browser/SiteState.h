// The state a document root keeps from one start to the next: one folder per
// root below SitesFolder(), which holds the root's full path ("root"), the
// port the site's pages and their saved data belong to ("port"), a browser
// profile for each family ("profile-chromium", "profile-firefox"; an earlier
// version's shared "profile" stays with the family whose files it holds),
// the lock file ("lock") that one launcher at a time holds, and while it
// runs, what a second start needs to join it ("running"). Removing the
// folder forgets the site.
#pragma once

#include "app/browser/BrowserFamily.h"
#include "platform/CString.h"
#include "platform/FolderLock.h"
#include "platform/WinTypes.h"

// The state folder's name for a root, taken in its PathIdentity and without
// trailing separators: its base name (each character outside [A-Za-z0-9._-]
// replaced by '_', cut to 40 characters, "root" when it has none), '-' and 16
// hexadecimal digits of a hash of the whole path. The name is ASCII, so that
// every path a browser is handed is, where the sites' folder's own path is.
CString SiteFolderName(const CString& root);

// The run of the launcher that holds a site, as it records it for a second
// start in the same root.
struct SiteRun {
  DWORD launcherId = 0;  // its process id; 0 when nothing is recorded
  UINT port = 0;         // the port it serves the site on
  BrowserFamily family = BrowserFamily::kUnknown;  // that of its browser on the site's profile
};

class SiteState {
 public:
  // Finds or makes the root's state folder below sites and takes its lock.
  // A folder of that name that records another root is passed over for the
  // same name with "-2" to "-9". A folder that an earlier version named with
  // the root's characters outside ASCII is moved to today's name first, so
  // that its saved data goes on; it is used where it stands while an earlier
  // launcher holds it or when it cannot be moved. IsHeld is FALSE when there is no place for
  // state, it cannot be made or written (Failure says why) or another
  // launcher holds the lock: nothing is kept then.
  void Open(const CString& sites, const CString& root);
  BOOL IsHeld() const { return m_lock.IsHeld(); }
  // The folder that another launcher held when Open found it taken; empty
  // otherwise.
  const CString& HolderFolder() const { return m_holderFolder; }
  // Ends the hold, and forgets the run recorded under it; the folder stays.
  void Close();
  // "PATH: REASON" for the last time the state could not be made or written
  // (by Open, RememberPort or ProfileFolder), forgotten once taken; empty
  // when nothing failed since. Another launcher's hold is no failure.
  CString TakeFailure();

  // The port remembered for the root, 0 for none (or without the hold). The
  // file holds the number in decimal, with blanks and line ends around it
  // allowed; anything else is no port.
  UINT RememberedPort() const;
  // Remembers the port, only when none is remembered: the site's saved data
  // belongs to the first one, so a port taken for a run while that one was
  // busy never replaces it. Nothing without the hold or for 0; a failed
  // write ends the hold, and Failure says why.
  void RememberPort(UINT port);
  // The family's profile folder, made when missing; empty without the hold,
  // for kUnknown, or when it cannot be made (which ends the hold).
  CString ProfileFolder(BrowserFamily family);

  // Records, with the hold, this process and its port and browser family
  // for a second start, which reads them with HolderRun. A record that
  // cannot be written only keeps the second start from joining.
  void RecordRun(UINT port, BrowserFamily family);
  // The run that the holder of HolderFolder recorded; launcherId 0 for none.
  SiteRun HolderRun() const;
  // The holder's profile folder for the family (as ProfileFolder finds it,
  // never made); empty without a holder or for kUnknown.
  CString HolderProfile(BrowserFamily family) const;

  const CString& Folder() const { return m_folder; }
  // Where the browser's output goes: browser.log in the folder; empty
  // without the hold.
  CString BrowserLogFile() const;

 private:
  // Records "path: reason" from FailureReason, and ends the hold.
  void Fail(const CString& path);

  CString m_folder;        // empty until Open took a folder
  CString m_holderFolder;  // the folder another launcher holds, found by Open
  CString m_failure;
  FolderLock m_lock;
};
