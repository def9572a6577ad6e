// How a program is found on this system: which program stands for "the
// system's web browser" on this desktop, and to which family it belongs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The names the program at path goes by: its own file name, then those along
// its chain of symbolic links (up to 40), which tell what a generic name
// that links to a browser is.
std::vector<std::string> ProgramNames(const std::string& path);

// What the search reads from the environment; null stands for unset.
struct BrowserEnvironment {
  const char* browser = nullptr;   // $BROWSER
  const char* path = nullptr;      // $PATH
  const char* home = nullptr;      // $HOME
  const char* dataHome = nullptr;  // $XDG_DATA_HOME
  const char* dataDirs = nullptr;  // $XDG_DATA_DIRS

  static BrowserEnvironment OfProcess();
};

struct FoundBrowser {
  std::vector<std::string> command;  // the program's path, then arguments of its own
  std::vector<std::string> names;    // ProgramNames of the program
  // The programs, as written, of the $BROWSER entries before the one taken
  // that name no program here, for the user to hear of; empty entries are
  // not among them.
  std::vector<std::string> missing;
};

// The first of these that resolves to a program:
// 1. each ':'-separated entry of $BROWSER, a command whose first word is the
//    program (a "%s" word stands for the URL, which comes last anyway);
// 2. the desktop's default browser, the program of the Exec line of the
//    .desktop file that `xdg-settings get default-web-browser` names;
// 3. x-www-browser;
// 4. chromium, google-chrome, google-chrome-stable, microsoft-edge,
//    brave-browser, vivaldi, firefox, firefox-esr;
// 5. xdg-open.
// A name without '/' is looked up along env.path; a program resolves when it
// is an executable file.
std::optional<FoundBrowser> FindBrowser(const BrowserEnvironment& env);
// The places FindBrowser looks, in its order, for a line that says none was
// found: "$BROWSER, the desktop's default, x-www-browser, chromium, ...,
// xdg-open".
std::string BrowserSearchOrder();

// The command of a desktop entry's Exec key (in its [Desktop Entry] group),
// with its quoting undone and its field codes (%u, %U, %f, ...) left out;
// empty when the text has none.
std::vector<std::string> DesktopEntryCommand(std::string_view desktopFileText);

// The found browser's command line (a command line under the rules of
// SplitCommandLine).
std::u16string FoundBrowserCommand(const FoundBrowser& browser);
