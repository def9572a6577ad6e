// Watching a process for its end. Each backend implements it
// (process/ProcessWatch.cpp): a handle that tells when one process ends, held
// from the moment its id was learnt so that a later process given the same
// id is never taken for it.
#pragma once

#include <cstdint>

// A watch of process pid; -1 when the process is gone, cannot be watched, or
// is this process itself.
intptr_t OpenProcessWatch(uint32_t pid);
bool ProcessWatchEnded(intptr_t watch);
void CloseProcessWatch(intptr_t watch);
