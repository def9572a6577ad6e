// The browser's process, one small call each: which program runs, how it is
// started and ended. Each backend implements these in its
// browser/BrowserProcess.cpp.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

#include <vector>

// ---- Which browser --------------------------------------------------------

// Who chose the browser.
enum class BrowserOrigin {
  kRegistry,  // the registry (or its file) names it: taken at its word
  kFound,     // the launcher found it itself
};

// What an end with status 0 within the hand-over time of the start means.
enum class QuickEnd {
  kQuit,                       // the browser is done, however soon: the launcher quits
  kHandOver,                   // it handed the page to another process: serve on
  kHandOverUnlessOwnInstance,  // kHandOver, unless it runs as an instance of its own
};

struct BrowserChoice {
  CString command;  // the program, quoted where it must be, and its own arguments
  BrowserOrigin origin = BrowserOrigin::kRegistry;
  // Only for kFound: the names the program goes by, which tell what kind of
  // browser it is: its file name, then those along its chain of symbolic
  // links. Empty for a program to be run as it is.
  std::vector<CString> programNames;
  QuickEnd quickEnd = QuickEnd::kQuit;
  // POSIX: the programs that $BROWSER entries named in vain before this
  // one, for the user to hear of. Windows: none.
  std::vector<CString> missingPrograms;
};

// Which browser runs; FALSE when there is none.
// POSIX: the default value of the registry view's App Paths IEXPLORE.EXE
// entry, taken at its word, when the registry file set or removed it;
// otherwise the launcher's own search ($BROWSER, the desktop's default, the
// common names), which hands over unless it runs as an instance of its own.
// Windows: Edge where App Paths registers msedge.exe, with
// --edge-skip-compat-layer-relaunch; otherwise Internet Explorer from the
// IEXPLORE.EXE entry, run as it is. Either may hand over: IE on Windows 10
// and 11 passes the page to Edge and ends at once.
BOOL ChooseBrowser(BrowserChoice& choice);
// What the user is told when ChooseBrowser found none: POSIX, after its own
// search, where it looked and what to do. Empty where the system has no
// words of its own (Windows; POSIX when the registry file took the choice
// over), for the caller's own text.
CString NoBrowserText();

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

// Whether a second Firefox command can reach a Firefox already running on
// the same profile, which then opens the command's URL. POSIX: where a
// session bus is (DBUS_SESSION_BUS_ADDRESS, or the bus socket in
// $XDG_RUNTIME_DIR), since Firefox's remote goes over D-Bus and without it
// the command waits on a "Firefox is already running" dialog. Windows: TRUE.
BOOL FirefoxRemoteReachable();

// Called on the browser's thread just before the browser starts: removes
// from the launcher's environment, which the browser inherits, what would
// make the browser start itself anew in another process. Windows: the
// compatibility layer (__COMPAT_LAYER) that shells and tools set, for which
// Edge relaunches itself; POSIX: nothing.
void ReadyBrowserEnvironment();
