// The browser session: everything about the browser from the launcher's start
// to its quit, the same on every system. The application object owns one and
// calls it in this order:
//
// 1. OpenSite(root), on the main thread before the server listens: the
//    root's state folder (SiteState.h) and its lock. PreferredPort then
//    names the port the server asks for first, the one the site's first
//    start listened on, so that the page's origin, and with it what the
//    page saved in the browser, stays the same; 0 for none. State
//    that cannot be made or written is said in one note on standard error;
//    the run goes on with a temporary profile and a system port.
// 2. RememberPort(port), once the server listens: the first port of the
//    site is kept for good. A run on another one, because the kept one was
//    busy, says so in one note and leaves the kept port as it is.
// 3. Run(port, startPage, activity), on the worker thread (its started
//    browser's run recorded for a second start, SiteState::RecordRun):
//    a./b. registry read and which browser: ChooseBrowser (BrowserProcess.h),
//       from the App Paths entries, its family from the program's names
//       (BrowserFamily.h);
//    c. which profile: a browser of a known family that the launcher found
//       itself runs on the site's profile folder. When another launcher
//       holds the site and still serves its port (HolderServes), its
//       browser is asked for a window first (JoinHolder), and this launcher
//       quits once it took it; otherwise, or when that browser cannot take
//       it, this one runs on a temporary profile, said in one note.
//       A new Firefox profile is seeded with FirefoxPreferences.h (a
//       temporary one: TemporaryProfiles.h);
//    d. start: the command, then the family's DedicatedInstanceArguments,
//       then "http://localhost:PORT/" and the start page;
//    e. wait for the process, or hand over: a browser that ends within
//       HandOverTimes::quickExitMs with a status other than 0 has failed
//       (kFailedAtOnce); one whose choice says it may hand over (on POSIX
//       a browser the launcher found itself, unless it runs as an instance of
//       its own; on Windows every one) that ends that soon with status 0
//       handed the page to another process, and Run returns only once
//       ServeUntilHandOverDone does, which reads the server's activity.
// 4. End(), on the main thread once the message loop has ended (and on a
//    quit by signal): ends a browser that still runs (EndBrowserProcess),
//    removes the temporary profile, sweeps those of launchers that were
//    killed, and releases the site. A browser ended this way makes Run
//    return kEnded.
//
// The browser's output goes to browser.log in the site's state folder, or in
// the temporary profile for a second launcher.
//
// What the session needs from the system is in platform/PrivateFiles.h,
// platform/FolderLock.h, platform/BrowserProcess.h and platform/ListenerOwner.h.
#pragma once

#include "app/browser/BrowserFamily.h"
#include "app/browser/SiteState.h"
#include "platform/HeldFolder.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"

#include <atomic>

class CServerActivity;
struct BrowserChoice;

enum class BrowserOutcome {
  kEnded,         // the browser ran and ended (or handed over and the page is done)
  kNotFound,      // no browser entry, or its value cannot be read
  kNotStarted,    // its process could not be started
  kFailedAtOnce,  // it ended within the hand-over time with a failure status
};

struct BrowserEnd {
  BrowserOutcome outcome = BrowserOutcome::kEnded;
  CString name;         // the program's file name, for kFailedAtOnce
  DWORD exitCode = 0;   // its exit status, for kFailedAtOnce
  // For kFailedAtOnce, where the browser's output was kept: the log's path
  // (empty where none was written, as on Windows) and the reason the log
  // gives (BrowserLog.h; empty when it gives none).
  CString logFile;
  CString reason;
};

class BrowserSession {
 public:
  void OpenSite(const CString& root);
  UINT PreferredPort() const { return m_site.RememberedPort(); }
  void RememberPort(UINT port);
  // How the site asks its first window to open (velmar.ini's [Window]);
  // set on the main thread before Run.
  void AskForWindow(const WindowRequest& window) { m_window = window; }

  // activity: the server's (not owned), which outlives the call.
  BrowserEnd Run(UINT port, const CString& startPage, const CServerActivity& activity);

  void End();

 private:
  enum class BrowserState { kNone, kRunning, kEndedByLauncher };

  CString ProfileFor(BrowserFamily family);
  // Whether the holder's recorded port is still served by its launcher
  // (platform/ListenerOwner.h), and is not ownPort, this launcher's.
  static bool HolderServes(const SiteRun& run, UINT ownPort);
  // For a second launcher in the root: asks the holder's browser, when it is
  // of the chosen one's family, for a window on the holder's port (run's)
  // and profile, where the site's saved data is. TRUE when it took the window
  // (the command ended with status 0) or End ended the command.
  bool JoinHolder(const SiteRun& run, const BrowserChoice& choice, BrowserFamily family, const CString& startPage);
  // The notes of a second launcher that runs without the site's saved data:
  // the holder's launcher has ended, or its browser did not take the window.
  static void NoteHolderEnded(const SiteRun& run);
  static void NoteOpenElsewhere(const SiteRun& run);
  // The note for the site's state that could not be made or written, if any.
  void NoteFailure();
  // Starts the command line's program (StartBrowserProcess), records the
  // run for a second start (SiteState::RecordRun) with recordedPort and
  // family unless recordedPort is 0, and waits for its end on the calling
  // thread; FALSE when it cannot be started. endedHere: End ended it.
  BOOL RunToItsEnd(CString commandLine, const CString& logFile, BOOL keepLocks, UINT recordedPort,
                   BrowserFamily family, DWORD& exitCode, bool& endedHere);

  SiteState m_site;
  WindowRequest m_window;
  // A second launcher's profile, made by the browser's thread and removed by
  // End on the main thread.
  HeldFolder m_temporaryProfile;
  // The browser between its start and its end, shared by the thread that
  // waits for it and End on the main thread (atomics: the Windows build's
  // threads model has no std::mutex). The id is written before the state
  // says kRunning and read only by the one who moves it on from there.
  std::atomic<BrowserState> m_browserState{BrowserState::kNone};
  std::atomic<DWORD> m_browserId{0};
};
