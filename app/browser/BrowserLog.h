// What a browser that ended at once said about why, from what it wrote into
// its log (browser.log): the one line a newcomer needs to read.
#pragma once

#include "platform/CString.h"

#include <string>

// The reason in the log's text: the first line that holds a reason known to
// stop a browser at its start (no display to open, root without the
// sandbox), else the last line that holds anything. A line is shown without
// Chromium's "[pid:tid:time:LEVEL:file(line)] " head, the web address that
// follows a reason, or control characters, and cut to 200 characters. Empty
// for a log without a line of text.
CString BrowserFailureReason(const std::string& logText);
