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

BOOL StartBrowserProcess(CString commandLine, const CString&, BOOL, PROCESS_INFORMATION& process) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  return CreateProcessW(nullptr, commandLine.GetBuffer(commandLine.GetLength()), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process);
}

void EndBrowserProcess(DWORD) {}

CString NoBrowserText() { return CString(); }

BOOL FirefoxRemoteReachable() { return TRUE; }

void ReadyBrowserEnvironment() { SetEnvironmentVariableW(L"__COMPAT_LAYER", nullptr); }
