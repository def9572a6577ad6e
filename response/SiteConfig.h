// The site a response answers for, as the server settles it before it
// listens: where the files are, the names and port of its URLs, the headers
// its settings add and which bodies go from the file system. The server
// (net/CLocalServer) owns it; connections and responses read it and never
// change it.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <vector>

// A response header the site's settings add, under its usual spelling.
struct SiteHeader {
  CString name;
  CString value;
};

// Bodies longer than this go from the file system where the system can
// (platform/FileSend.h), the server's default. At 6 connections a send from
// the file costs a 1 KiB body 4 % more CPU than the copy through the
// connection's buffer, an 8 KiB one as much, 12 KiB 4 % less.
constexpr int64_t kDefaultSendFromFileAbove = 8 * 1024;

struct SiteConfig {
  // The executable's folder, without a trailing separator.
  CString root;
  // The host name of the URLs the server builds.
  CString host = TEXT("localhost");
  // The listening port in host order; 0 without a listener.
  UINT port = 0;
  // Added to every 200, 206 and 304 answer, in this order; a built-in line
  // of the same name gives way to it.
  std::vector<SiteHeader> headers;
  // A body longer than this many bytes goes from the file system straight
  // to the socket where the system can; a shorter one is read into the
  // connection's buffer.
  int64_t sendFromFileAbove = kDefaultSendFromFileAbove;
};
