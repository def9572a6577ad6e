// The browser profiles that are not kept: when another launcher holds the
// site, its browser runs on a temporary profile folder that goes with this
// launcher. Each is named after the launcher that made it,
// "velmar-profile-<process id>-<hexadecimal digits>", and held for as long as
// that launcher (on POSIX also a browser that inherited the hold) runs, so
// that a later launcher tells the folders of launchers that were killed by
// their hold, which also holds across PID namespaces and reused process ids.
#pragma once

#include "platform/CString.h"
#include "platform/HeldFolder.h"
#include "platform/WinTypes.h"

// The process id in the name when it is a temporary profile's name: the
// prefix, 1 to 10 decimal digits of a 32-bit id, '-', and one or more
// hexadecimal digits, nothing else; else 0. The id only keeps names apart:
// in another PID namespace, or once reused, it says nothing of the owner.
DWORD TemporaryProfileOwner(const CString& name);

// Makes folder a new, empty folder of the launcher's user for a browser
// profile, which goes when folder is removed (when the launcher quits); its
// path, empty when none can be made.
CString NewTemporaryProfile(HeldFolder& folder);
// Removes the temporary profiles of launchers that no longer run: those that
// no one holds, whatever process id their name has.
void SweepTemporaryProfiles();
