// What the browser session needs from the operating system, one small call
// each. The session's logic (BrowserSession.h) is the same on every system;
// each backend implements these in its own browser/ folder.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"
#include "platform/browser/BrowserFamily.h"

#include <cstdint>
#include <string>

// ---- Where state lives ----------------------------------------------------

// The folder that holds one state folder per document root, not made here:
// $XDG_DATA_HOME/velmar/sites, else $HOME/.local/share/velmar/sites (POSIX);
// %LOCALAPPDATA%\Velmar\Sites (Windows). Empty when the environment names
// no such place; the launcher then keeps nothing.
CString SitesFolder();

// Makes the folder, and the folders above it that are missing, for the
// launcher's user alone (mode 0700 on POSIX; Windows' default, which gives
// the user's own profile folder's rights). TRUE when it is a folder now,
// whoever made it; FALSE with FailureReason set otherwise.
BOOL MakePrivateFolder(const CString& path);

// A small file's bytes; FALSE when it cannot be read.
BOOL ReadSmallFile(const CString& path, std::string& bytes);
// Replaces the file's content whole: written under another name first and
// renamed, so that no reader ever sees half of it. FALSE on failure, with
// FailureReason set.
BOOL WriteSmallFile(const CString& path, const std::string& bytes);

// The system's words for why the calling thread's last MakePrivateFolder,
// WriteSmallFile or FolderLock::Take failed (errno on POSIX, GetLastError on
// Windows); to be read straight after that failure, before any other call.
CString FailureReason();

// Writes the line, and a line end, on standard error where the process has
// one: the launcher's notes that must not wait for the user, as a box would.
void WriteNote(const CString& line);

// The root as this system compares folder paths: unchanged on POSIX, whose
// names are case-sensitive; lower-cased on Windows, whose are not. Two roots
// with the same identity name the same folder.
CString PathIdentity(const CString& root);

// ---- How a lock is taken --------------------------------------------------

// A lock file held open for as long as the object holds it: flock on POSIX,
// a file opened without sharing on Windows. The lock ends with the process
// at the latest, so a launcher that was killed never leaves it taken. On
// POSIX a browser that runs on the launcher's profile inherits it
// (StartBrowserProcess), so that one which outlives its launcher keeps the
// site taken and the next launcher runs on a temporary profile instead of
// one in use; no other child does.
// On Windows no child inherits it.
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

// ---- Which browser --------------------------------------------------------

// Who chose the browser.
enum class BrowserOrigin {
  kRegistry,  // the registry (or its file) names it: taken at its word
  kFound,     // the launcher found it itself
};

// What an end with status 0 within HandOverTimes::quickExitMs of the start
// means.
enum class QuickEnd {
  kQuit,      // the browser is done, however soon: the launcher quits
  kHandOver,  // it handed the page to another process: serve on (HandOver.h)
};

struct BrowserChoice {
  CString command;  // the program, quoted where it must be, and its own arguments
  BrowserOrigin origin = BrowserOrigin::kRegistry;
  BrowserFamily family = BrowserFamily::kUnknown;  // only for kFound
  QuickEnd quickEnd = QuickEnd::kQuit;
};

// Which browser runs; FALSE when there is none.
// POSIX: the default value of the registry view's App Paths IEXPLORE.EXE
// entry, taken at its word, when the registry file set or removed it;
// otherwise the launcher's own search ($BROWSER, the desktop's default, the
// common names), which also tells the family. Only a found browser of no
// known family hands over.
// Windows: Edge where App Paths registers msedge.exe, run as an instance of
// its own like any Chromium, with --edge-skip-compat-layer-relaunch; otherwise Internet Explorer from the
// IEXPLORE.EXE entry. Either may hand over: IE on Windows 10 and 11 passes
// the page to Edge and ends at once.
BOOL ChooseBrowser(BrowserChoice& choice);

// ---- Starting and ending the browser ----------------------------------------

// Starts the browser's command line as CreateProcessW would (FALSE when it
// cannot be started); the caller closes both handles. On POSIX the browser
// leads a process group of its own, its standard output and error go into
// logFile (made or replaced; empty: the launcher's own), it keeps the
// launcher's locks when keepLocks says it runs on the launcher's profile
// (a browser that hands the page to the user's running one must not keep
// the site taken for as long as that one runs), and it gets SIGTERM when the
// calling thread ends, which must therefore be the thread that waits for it.
// On Windows logFile and keepLocks are not used: the program has no console
// to keep clear, and its locks are never inherited.
BOOL StartBrowserProcess(CString commandLine, const CString& logFile, BOOL keepLocks, PROCESS_INFORMATION& process);
// Ends a browser that StartBrowserProcess started and that may still run,
// and returns once it has ended; nothing when it already has. POSIX: SIGTERM
// to its process group, SIGKILL 5 seconds later if it is still there.
// Windows: nothing, since the message loop there ends only after the browser
// thread saw the browser end.
void EndBrowserProcess(DWORD processId);

// Called on the session's thread just before the browser starts: removes
// from the launcher's environment, which the browser inherits, what would
// make the browser start itself anew in another process. Windows: the
// compatibility layer (__COMPAT_LAYER) that shells and tools set, for which
// Edge relaunches itself; POSIX: nothing.
void ReadyBrowserEnvironment();

// ---- Profiles that are not kept -------------------------------------------

// A new, empty folder of the launcher's user for a browser profile that is
// removed when the launcher quits; empty when none can be made. Only one
// exists at a time. The folder is locked for as long as the launcher (on
// POSIX also a browser that inherited the lock) lives: flock on POSIX, a
// handle to the folder on Windows.
CString NewTemporaryProfile();
// Removes the folder NewTemporaryProfile made, if any; from any thread.
void RemoveTemporaryProfile();
// Removes the temporary profiles of launchers that no longer run: those whose
// lock can be taken (on Windows: that no handle holds open), whatever process
// id their name holds.
void SweepTemporaryProfiles();
