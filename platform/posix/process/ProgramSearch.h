// Finding a program by name the way a shell does.
#pragma once

#include <string>

// Whether path names a regular file that this process may execute.
bool IsExecutableFile(const std::string& path);

// The path of the program: the name itself when it holds a '/' (whether or not
// it exists), otherwise the first "<dir>/<name>" along the ':'-separated
// searchPath that is an executable regular file (an empty entry is the
// working folder). A null searchPath searches "/usr/local/bin:/usr/bin:/bin".
// Empty when the name is empty or nothing was found.
std::string FindProgram(const std::string& name, const char* searchPath);
