#include "app/browser/FirefoxPreferences.h"

#include "platform/PrivateFiles.h"

namespace {
// The first line of every user.js the launcher wrote, in every version.
constexpr char kOwnFirstLine[] = "// Written by velmar for its own window of this site: only the site's page opens.\n";
}  // namespace

const std::string& QuietFirefoxPreferences() {
  static const std::string text = std::string(kOwnFirstLine) +
      // The welcome and what's-new pages of a new profile or a new version.
      "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
      "user_pref(\"startup.homepage_welcome_url\", \"\");\n"
      "user_pref(\"startup.homepage_welcome_url.additional\", \"\");\n"
      "user_pref(\"startup.homepage_override_url\", \"\");\n"
      "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
      "user_pref(\"browser.startup.firstrunSkipsHomepage\", true);\n"
      "user_pref(\"browser.messaging-system.whatsNewPanel.enabled\", false);\n"
      "user_pref(\"browser.uitour.enabled\", false);\n"
      // The privacy notice, a tab of its own at the first start, which shows
      // "Problem loading page" offline, and the data-collection bar.
      "user_pref(\"datareporting.policy.firstRunURL\", \"\");\n"
      "user_pref(\"datareporting.policy.dataSubmissionPolicyBypassNotification\", true);\n"
      "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
      // The default-browser question.
      "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
      "user_pref(\"browser.shell.skipDefaultBrowserCheckOnFirstRun\", true);\n"
      // The page given on the command line alone, never a restored session or
      // a home page beside it.
      "user_pref(\"browser.startup.page\", 0);\n"
      "user_pref(\"browser.sessionstore.resume_from_crash\", false);\n"
      // Nor the "Open previous tabs?" bar that a second start shows beside
      // the page, nor, after the launcher ended Firefox by a signal (which
      // Firefox takes for a crash), the offer of a restore or of safe mode.
      "user_pref(\"browser.startup.couldRestoreSession.count\", -1);\n"
      "user_pref(\"browser.sessionstore.max_resumed_crashes\", 0);\n"
      "user_pref(\"toolkit.startup.max_resumed_crashes\", -1);\n"
      "user_pref(\"browser.disableResetPrompt\", true);\n"
      "user_pref(\"browser.tabs.warnOnClose\", false);\n";
  return text;
}

void SeedFirefoxProfile(const CString& profileFolder) {
  const CString path = profileFolder + kPathSeparator + TEXT("user.js");
  std::string existing;
  const bool ours = ReadSmallFile(path, existing) ? existing.rfind(kOwnFirstLine, 0) == 0 : true;
  if (ours && existing != QuietFirefoxPreferences()) WriteSmallFile(path, QuietFirefoxPreferences());
}
