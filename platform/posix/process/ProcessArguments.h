// The arguments the process was started with, handed over once by the entry
// point before any thread starts; GetCommandLineW rebuilds its text from them.
#pragma once

// The arguments are UTF-8. A later call replaces them (and the text an earlier
// GetCommandLineW returned); without any call, the arguments are read from
// /proc/self/cmdline.
void SetProcessArguments(int argc, char** argv);
