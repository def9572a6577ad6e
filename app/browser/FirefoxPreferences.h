// The preferences that make a Firefox profile start with the content's page
// alone: no first-run, welcome, what's-new, privacy-notice or default-browser
// tab or bar.
#pragma once

#include "platform/CString.h"

#include <string>

// The text of user.js, which Firefox applies at each start of the profile.
const std::string& QuietFirefoxPreferences();

// Writes user.js into the profile folder unless it is there already (a user
// may have changed it). A profile it could not be written to still runs,
// only with the first-run pages.
void SeedFirefoxProfile(const CString& profileFolder);
