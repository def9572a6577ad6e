// The names under which the launcher's own pages reach it. A page of any other
// site whose name was made to resolve to 127.0.0.1 (DNS rebinding) sends its
// own name as Host, and is refused.
#pragma once

#include "platform/WinTypes.h"
#include "request/ReceivedText.h"

// TRUE when a Host value, as the request's bytes hold it, names localhost,
// 127.0.0.1 or [::1]: ASCII case ignored, one trailing dot and a port
// allowed, surrounding white space ignored.
BOOL IsLoopbackHost(ReceivedText value);
