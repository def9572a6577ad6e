// The one way the backend starts a child process.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

enum class ChildOutput {
  kInherited,  // the child writes where this process writes
  kCaptured,   // standard input from /dev/null, output into a pipe, errors discarded
  kDiscarded,  // standard input from /dev/null, output and errors discarded
};

// Starts program (a path) with args (args[0] included) in workingFolder
// (null: this process's), with this process's environment. The child gets
// none of this process's blocked or ignored signals (a server ignores
// SIGPIPE, a browser must not) and no descriptor beyond the standard three.
// With kCaptured, outputFd is the write end of the pipe for its standard
// output. Returns 0 and sets pid, or the errno of the failure; glibc reports
// a program that cannot be run here, not as a child that exits.
int SpawnChild(const std::string& program, const std::vector<std::string>& args, const char* workingFolder,
               ChildOutput output, int outputFd, pid_t& pid);
