#include "app/browser/BrowserSession.h"

#include "app/browser/BrowserLog.h"
#include "app/browser/FirefoxPreferences.h"
#include "app/browser/HandOver.h"
#include "app/browser/TemporaryProfiles.h"
#include "platform/BrowserProcess.h"
#include "net/ClientProcesses.h"
#include "platform/CommandLine.h"
#include "platform/ListenerOwner.h"
#include "platform/PrivateFiles.h"
#include "platform/SteadyClock.h"
#include "platform/WinApi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::u16string_view Units(const CString& text) {
  return std::u16string_view(reinterpret_cast<const char16_t*>(static_cast<LPCWSTR>(text)),
                             static_cast<size_t>(text.GetLength()));
}

CString FromUnits(const std::u16string& units) {
  return CString(reinterpret_cast<LPCWSTR>(units.c_str()), static_cast<int>(units.size()));
}

// The file name of the command's program, as a failure names it.
CString ProgramName(const CString& command) {
  const std::vector<std::u16string> words = SplitCommandLine(Units(command));
  if (words.empty()) return CString();
  const std::u16string& program = words.front();
  const size_t slash = program.find_last_of(u"/\\");
  return FromUnits(slash == std::u16string::npos ? program : program.substr(slash + 1));
}

// The registry's command, the family's arguments, then the start URL, which
// is "http://localhost:PORT/" and the start page's text as it is; for an
// app window, the one argument --app=URL in its place.
CString StartCommandLine(const CString& command, const std::vector<CString>& args, UINT port,
                         const CString& startPage, BOOL appWindow) {
  CString program = command;
  for (const CString& arg : args) program += CString(TEXT(" ")) + FromUnits(QuoteArgument(Units(arg)));
  CString url;
  url.Format(TEXT("http://localhost:%d/"), static_cast<int>(port));
  if (!startPage.IsEmpty()) url += startPage;
  // The start page's text may hold quotes of its own, which the URL's word
  // keeps around a blank; "--app=" joins that same word.
  return program + (appWindow ? TEXT(" --app=") : TEXT(" ")) + url;
}

}  // namespace

BOOL BrowserSession::RunToItsEnd(CString commandLine, const CString& logFile, BOOL keepLocks, UINT recordedPort,
                                 BrowserFamily family, DWORD& exitCode, bool& endedHere) {
  PROCESS_INFORMATION process = {};
  if (!StartBrowserProcess(commandLine, logFile, keepLocks, process)) return FALSE;
  CloseHandle(process.hThread);
  m_browserId = process.dwProcessId;
  m_browserState = BrowserState::kRunning;
  // Once the browser is on its way, so that the write stands between no
  // start and its first page.
  if (recordedPort != 0) m_site.RecordRun(recordedPort, family);
  WaitForSingleObject(process.hProcess, INFINITE);
  if (!GetExitCodeProcess(process.hProcess, &exitCode)) exitCode = 0;
  CloseHandle(process.hProcess);
  endedHere = m_browserState.exchange(BrowserState::kNone) == BrowserState::kEndedByLauncher;
  return TRUE;
}

void BrowserSession::OpenSite(const CString& root) {
  m_site.Open(SitesFolder(), root);
  NoteFailure();
  // The folder's own name is ASCII; the data home above it may not be.
  if (m_site.IsHeld() && !BrowserCanOpenPath(m_site.Folder()))
    WriteNote(CString(TEXT("velmar: this site's saved data is kept in ")) + m_site.Folder() +
              TEXT(", whose name a browser may not open without a UTF-8 locale; start velmar with LANG=C.UTF-8 "
                   "to keep that data"));
}

void BrowserSession::NoteFailure() {
  const CString failure = m_site.TakeFailure();
  if (failure.IsEmpty()) return;
  WriteNote(CString(TEXT("velmar: cannot keep this site's saved data (")) + failure +
            TEXT("); this run uses a temporary profile"));
}

void BrowserSession::RememberPort(UINT port) {
  const UINT kept = m_site.RememberedPort();
  if (kept != 0 && port != 0 && port != kept) {
    CString note;
    note.Format(TEXT("velmar: port %u, where this site keeps its saved data, is in use; this run uses port %u "
                     "without that data"),
                kept, port);
    WriteNote(note);
  }
  m_site.RememberPort(port);
  NoteFailure();
}

CString BrowserSession::ProfileFor(BrowserFamily family) {
  CString profile = m_site.ProfileFolder(family);
  if (profile.IsEmpty()) {
    NoteFailure();
    profile = NewTemporaryProfile(m_temporaryProfile);
  }
  if (!profile.IsEmpty() && family == BrowserFamily::kFirefox) SeedFirefoxProfile(profile);
  return profile;
}

bool BrowserSession::HolderServes(const SiteRun& run, UINT ownPort) {
  // Our own port was free to take, so the holder no longer listens on it.
  return run.port != ownPort && ListenerAtLoopbackPort(run.port, run.launcherId) == PortListener::kOurs;
}

bool BrowserSession::JoinHolder(const SiteRun& run, const BrowserChoice& choice, BrowserFamily family,
                                const CString& startPage) {
  if (family == BrowserFamily::kUnknown || run.family != family) return false;
  if (family == BrowserFamily::kFirefox && !FirefoxRemoteReachable()) return false;
  ReadyBrowserEnvironment();
  // The command's own words ("Opening in existing browser session.") stay
  // off the terminal, and off the holder's browser.log, which its browser
  // still writes.
  const CString logFile = m_site.HolderFolder() + kPathSeparator + TEXT("browser-join.log");
  DWORD exitCode = 0;
  bool endedHere = false;
  const CString command =
      StartCommandLine(choice.command, JoinArguments(family, m_site.HolderProfile(family)), run.port, startPage,
                       OpensAppWindow(family, m_window));
  if (!RunToItsEnd(command, logFile, FALSE, 0, family, exitCode, endedHere)) return false;
  return endedHere || exitCode == 0;
}

void BrowserSession::NoteHolderEnded(const SiteRun& run) {
  CString note;
  note.Format(TEXT("velmar: this site's browser is still open, but the launcher that started it (PID %u) no longer "
                   "serves its port %u; close that browser to get the site's saved data back; this window runs "
                   "without it"),
              static_cast<UINT>(run.launcherId), run.port);
  WriteNote(note);
}

void BrowserSession::NoteOpenElsewhere(const SiteRun& run) {
  CString note = TEXT("velmar: this site is open already");
  if (run.launcherId != 0) {
    CString id;
    id.Format(TEXT(" (PID %u)"), static_cast<UINT>(run.launcherId));
    note += id;
  }
  WriteNote(note + TEXT("; this window runs without its saved data"));
}

BrowserEnd BrowserSession::Run(UINT port, const CString& startPage, const CServerActivity& activity) {
  BrowserEnd end;
  BrowserChoice choice;
  if (!ChooseBrowser(choice)) {
    end.outcome = BrowserOutcome::kNotFound;
    return end;
  }
  for (const CString& missing : choice.missingPrograms)
    WriteNote(CString(TEXT("velmar: BROWSER names ")) + missing + TEXT(", which is not installed; using ") +
              ProgramName(choice.command));

  const BrowserFamily family =
      choice.origin == BrowserOrigin::kFound ? FamilyOfNames(choice.programNames) : BrowserFamily::kUnknown;
  if (!m_site.HolderFolder().IsEmpty()) {
    // The holder's browser may have outlived its launcher, and then anyone
    // may listen on the port: a window on the site's profile sent there
    // would hand that program the site's saved data.
    const SiteRun run = m_site.HolderRun();
    if (run.launcherId != 0 && !HolderServes(run, port))
      NoteHolderEnded(run);
    else if (JoinHolder(run, choice, family, startPage))
      return end;
    else
      NoteOpenElsewhere(run);
  }

  CString logFile = m_site.BrowserLogFile();
  std::vector<CString> args;
  if (family != BrowserFamily::kUnknown) {
    const CString profile = ProfileFor(family);
    if (profile.IsEmpty()) {
      end.outcome = BrowserOutcome::kNotStarted;
      return end;
    }
    args = DedicatedInstanceArguments(family, profile);
    for (const CString& arg : WindowArguments(family, m_window)) args.push_back(arg);
    // A second launcher keeps its browser's output with its temporary profile.
    if (logFile.IsEmpty()) logFile = profile + kPathSeparator + TEXT("browser.log");
  }

  const bool mayHandOver = choice.quickEnd == QuickEnd::kHandOver ||
                           (choice.quickEnd == QuickEnd::kHandOverUnlessOwnInstance && args.empty());
  ReadyBrowserEnvironment();
  const HandOverTimes times = HandOverTimes::OfProcess();
  const int64_t startedMs = SteadyMs();
  // A browser that may hand over could pass the page on before it ends, so
  // the owners of connections are learnt from its start; past the quick-exit
  // time it is taken at its word and no more is learnt.
  ClientProcesses& clients = ProcessClientProcesses();
  if (mayHandOver) clients.FollowUntil(startedMs + times.quickExitMs);
  DWORD exitCode = 0;
  bool endedHere = false;
  // Only a browser on the launcher's own profile keeps the launcher's locks.
  const BOOL onOwnProfile = args.empty() ? FALSE : TRUE;
  if (!RunToItsEnd(StartCommandLine(choice.command, args, port, startPage, OpensAppWindow(family, m_window)), logFile,
                   onOwnProfile, port, family, exitCode, endedHere)) {
    clients.FollowUntil(0);
    end.outcome = BrowserOutcome::kNotStarted;
    return end;
  }
  // Ended by the launcher's own end: neither a failure nor a hand-over.
  if (endedHere || SteadyMs() - startedMs >= times.quickExitMs) return end;
  if (exitCode != 0) {
    clients.FollowUntil(0);
    end.outcome = BrowserOutcome::kFailedAtOnce;
    end.name = ProgramName(choice.command);
    end.exitCode = exitCode;
    std::string log;
    if (!logFile.IsEmpty() && ReadSmallFile(logFile, log)) {
      end.logFile = logFile;
      end.reason = BrowserFailureReason(log);
    }
  } else if (mayHandOver) {
    KeepHandedOverProcesses();
    clients.FollowUntil(INT64_MAX);
    ServeUntilHandOverDone(activity, startedMs, times);
  }
  return end;
}

void BrowserSession::End() {
  // A quit by signal finds the browser still running: it ends first, so that
  // neither it nor its hold on the profile outlives the launcher.
  BrowserState running = BrowserState::kRunning;
  if (m_browserState.compare_exchange_strong(running, BrowserState::kEndedByLauncher))
    EndBrowserProcess(m_browserId);
  m_temporaryProfile.Remove();
  // The folders of launchers that were killed are looked for here, at the
  // end, rather than at the start: reading the temporary folder stood between
  // the start and the first page.
  SweepTemporaryProfiles();
  m_site.Close();
}
