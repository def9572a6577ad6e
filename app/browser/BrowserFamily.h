// The browsers the launcher knows how to run as an instance of their own, and
// the arguments that make them one.
//
// Most browsers hand a URL to an instance of theirs that is already running
// and end at once. For the families known here, the launcher starts the
// browser on a profile folder of its own instead, which makes it a process of
// its own that lives exactly as long as its window.
#pragma once

#include "net/SiteSettings.h"
#include "platform/CString.h"

#include <vector>

enum class BrowserFamily { kUnknown, kChromium, kFirefox };

// The family of a program by its file name alone (no folder); a trailing
// ".exe" in any letter case is not part of the name, so the Windows names
// (msedge.exe, chrome.exe, firefox.exe) count as well.
BrowserFamily FamilyOfName(const CString& fileName);
// The family of the first of the names that FamilyOfName knows, so that a
// generic name that links to a browser counts as that browser; kUnknown when
// it knows none.
BrowserFamily FamilyOfNames(const std::vector<CString>& names);

// The arguments, after those of the browser's own command, that run a
// browser of the family on profileFolder as an instance of its own whose
// first start shows nothing but the page:
//   Chromium: --user-data-dir=DIR --no-first-run --no-default-browser-check
//             --disable-sync --new-window;
//   Firefox:  --new-instance --profile DIR (its first-run pages are kept
//             away by the preferences of FirefoxPreferences.h).
// None for kUnknown.
std::vector<CString> DedicatedInstanceArguments(BrowserFamily family, const CString& profileFolder);

// The arguments, after DedicatedInstanceArguments, that open the first
// window as the site asks: for Chromium (and Edge) --window-size=W,H when
// both sizes are set; none for a family without the switch (Firefox).
std::vector<CString> WindowArguments(BrowserFamily family, const WindowRequest& window);
// TRUE when the start URL goes as --app=URL, an app window without tabs or
// address bar, in place of the URL argument: Chromium with App=yes.
BOOL OpensAppWindow(BrowserFamily family, const WindowRequest& window);

// The arguments, after those of the browser's own command, that ask the
// family's browser already running on profileFolder for a new window at the
// URL that follows; the command then ends:
//   Chromium: those of DedicatedInstanceArguments (Chromium hands its
//             command line to the instance that holds the profile);
//   Firefox:  --profile DIR --new-window (the running instance's remote).
// None for kUnknown.
std::vector<CString> JoinArguments(BrowserFamily family, const CString& profileFolder);
