// Requests refused before their target is looked at, by what the browser
// says of who asks: another origin's page, or a WebSocket handshake, which
// a page of any origin can start and which carries no fetch metadata.
#pragma once

#include "platform/WinTypes.h"

class CRequest;

// TRUE when Sec-Fetch-Site names neither the site's own pages nor the user's
// own navigation, or Origin is present and not the site's own origin
// (http://localhost, http://127.0.0.1 or http://[::1] at port): "null" too,
// which hides who asks. A request that says neither is served, as every
// client that sends no such header is.
bool FromAnotherOrigin(const CRequest& request, UINT port);
// TRUE when Upgrade names websocket: the server has none, and a handshake
// must not start a file's answer.
bool AsksForWebSocket(const CRequest& request);
