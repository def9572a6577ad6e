// The preferences that make a Firefox profile start with the content's page
// alone: no first-run, welcome, what's-new, privacy-notice, default-browser
// or session-restore tab or bar, at the first start or any later one.
#pragma once

#include "platform/CString.h"

#include <string>

// The text of user.js, which Firefox applies at each start of the profile.
const std::string& QuietFirefoxPreferences();

// Writes user.js into the profile folder when it is missing or is one an
// earlier version of the launcher wrote (it begins with the launcher's own
// first line), so that such a profile gets today's preferences; a user.js of
// the user's own is kept as it is. A profile it could not be written to
// still runs, only with the first-run pages.
void SeedFirefoxProfile(const CString& profileFolder);
