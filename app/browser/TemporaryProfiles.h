// The browser profiles that are not kept: when another launcher holds the
// site, its browser runs on a temporary profile folder that goes with this
// launcher. Each is named after the launcher that made it,
// "velmar-profile-<process id>-<hexadecimal digits>", and held for as long as
// that launcher (on POSIX also a browser that inherited the hold) runs, so
// that a later launcher tells the folders of launchers that were killed by
// their hold, which also holds across PID namespaces and reused process ids.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

// The process id in the name when it is a temporary profile's name: the
// prefix, 1 to 10 decimal digits of a 32-bit id, '-', and one or more
// hexadecimal digits, nothing else; else 0. The id only keeps names apart:
// in another PID namespace, or once reused, it says nothing of the owner.
DWORD TemporaryProfileOwner(const CString& name);

// A new, empty folder of the launcher's user for a browser profile, removed
// when the launcher quits; empty when none can be made. Only one exists at a
// time (MakeHeldFolder).
CString NewTemporaryProfile();
// Removes the folder NewTemporaryProfile made, if any; from any thread.
void RemoveTemporaryProfile();
// Removes the temporary profiles of launchers that no longer run: those that
// no one holds, whatever process id their name has.
void SweepTemporaryProfiles();
