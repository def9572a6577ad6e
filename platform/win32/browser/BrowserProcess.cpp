// The browser on Windows: the one App Paths registers, Edge, else Internet
// Explorer; started as CreateProcessW starts it.
#include "platform/BrowserProcess.h"

#include "platform/WinApi.h"
#include "platform/win32/browser/AppPaths.h"

BOOL ChooseBrowser(BrowserChoice& choice) {
  choice = BrowserChoice();
  choice.origin = BrowserOrigin::kFound;
  choice.quickEnd = QuickEnd::kHandOver;
  CString value, program;
  if (ReadAppPath(L"msedge.exe", value)) {
    // Edge started under a compatibility layer starts itself again without
    // it and ends the process the launcher waits for; this switch keeps it
    // the process it was started as, and ReadyBrowserEnvironment removes
    // the layer as well.
    choice.command = ProgramCommand(value, program) + L" --edge-skip-compat-layer-relaunch";
    choice.programNames.push_back(L"msedge.exe");
    return TRUE;
  }
  if (!ReadAppPath(L"IEXPLORE.EXE", value)) return FALSE;
  choice.command = ProgramCommand(value, program);
  // From IE 8 on a second iexplore.exe hands its page to a running one and
  // ends; -noframemerging keeps it a process of its own, as long-lived as its
  // window ("Internet Explorer Command-Line Options", Microsoft Learn). The
  // version is the file's own: the registry's Internet Explorer "Version"
  // value reads 9.11 for IE 11 (the real one moved to svcVersion with IE 10),
  // and the file is the very program that is started.
  if (!program.IsEmpty() && ProgramMajorVersion(program) >= 8) choice.command += L" -noframemerging";
  return TRUE;
}

namespace {

// The job that the browsers of this launcher run in. Its one handle is
// never closed by the launcher: the system closes it when the launcher's
// process ends, however it ends (its own quit, Task Manager, a crash), and
// the job's limit then ends every process still in it
// (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, "JOBOBJECT_BASIC_LIMIT_INFORMATION
// structure", Microsoft Learn). JOB_OBJECT_LIMIT_BREAKAWAY_OK lets a browser
// start processes of its own outside it (CREATE_BREAKAWAY_FROM_JOB), as
// browsers that run their own jobs may. Null when the system gives none.
BOOL SetJobLimits(HANDLE job, DWORD flags) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = flags;
  return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
}

HANDLE LauncherJob() {
  static const HANDLE job = [] {
    HANDLE made = CreateJobObjectW(nullptr, nullptr);
    if (made != nullptr && !SetJobLimits(made, JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK)) {
      CloseHandle(made);
      made = nullptr;
    }
    return made;
  }();
  return job;
}

}  // namespace

BOOL StartBrowserProcess(CString commandLine, const CString&, BOOL, PROCESS_INFORMATION& process) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  // Suspended until it is in the job, so that nothing it starts escapes it.
  if (!CreateProcessW(nullptr, commandLine.GetBuffer(commandLine.GetLength()), nullptr, nullptr, FALSE,
                      CREATE_SUSPENDED, nullptr, nullptr, &startup, &process))
    return FALSE;
  // Refused where the launcher itself runs in a job and the system has no
  // nested jobs (Windows 7 and earlier; "Nested Jobs", Microsoft Learn): the
  // browser then runs as it always did, outside the launcher's hold.
  const HANDLE job = LauncherJob();
  if (job != nullptr) AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  return TRUE;
}

void EndBrowserProcess(DWORD) {}

CString NoBrowserText() { return CString(); }

BOOL FirefoxRemoteReachable() { return TRUE; }

void KeepHandedOverProcesses() {
  // The job stays, without the limit that would end what is in it.
  const HANDLE job = LauncherJob();
  if (job != nullptr) SetJobLimits(job, JOB_OBJECT_LIMIT_BREAKAWAY_OK);
}

void ReadyBrowserEnvironment() { SetEnvironmentVariableW(L"__COMPAT_LAYER", nullptr); }
