// Which program stands for "the system's web browser" on this desktop.
#pragma once

#include <string>

// The browser command, as the registry's browser entry holds it: the first
// ':'-separated entry of browserVariable (the user's $BROWSER) when it is not
// empty, else the full path of the first of x-www-browser and xdg-open that
// FindProgram finds along pathVariable, in quotes when it holds a blank.
// Empty when there is none.
std::u16string ChooseBrowser(const char* browserVariable, const char* pathVariable);
