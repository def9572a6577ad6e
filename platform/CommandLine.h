// Command lines as single texts, the way Windows passes them to a process, and
// their arguments. Splitting follows the Windows C run-time's rules (the rules
// of its 2008 and later versions), so a command line built here reaches a
// child as the same arguments, and one received from Windows splits as the
// child's run-time would split it.
#pragma once

#include "platform/CString.h"

#include <string>
#include <string_view>
#include <vector>

// The arguments of a command line.
// - The first (the program name) runs from the first character that is not a
//   blank or tab to the next blank or tab outside double quotes; each double
//   quote switches between inside and outside and is removed; backslashes are
//   plain characters in it.
// - Every later argument is separated by blanks and tabs outside quotes.
//   Double quotes group and are removed; 2n backslashes before a quote give n
//   backslashes and the quote groups; 2n+1 backslashes before a quote give n
//   backslashes and a literal quote; backslashes before anything else are
//   literal; two quotes in a row inside a quoted part give one literal quote
//   and the part stays quoted.
// A text of blanks only holds no arguments.
std::vector<std::u16string> SplitCommandLine(std::u16string_view text);

// The argument as it must be written so that SplitCommandLine gives it back as
// a later (not the first) argument: unchanged unless it is empty or holds a
// blank, tab or double quote; otherwise in double quotes, with every quote and
// the backslashes before it or before the closing quote escaped.
std::u16string QuoteArgument(std::u16string_view arg);

// The command line of the arguments, separated by single blanks. The first is
// the program name under its own simpler rule: put in quotes when it is empty
// or holds a character at or below U+0020; double quotes in it cannot be
// written and are left out.
std::u16string BuildCommandLine(const std::vector<std::u16string>& args);

// What the command line holds after the program's own name. The name runs up
// to the first character at or below U+0020 that does not stand between
// double quotes (each double quote switches between inside and outside); the
// name and the run of characters at or below U+0020 after it are removed, the
// rest is kept unchanged, quotes and blanks included. Null gives "".
CString CommandLineTail(LPCWSTR commandLine);
