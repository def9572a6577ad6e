// What the tests of request parsing, target resolution, responses and
// connections share: a fake server (site and host), lines fed to a parser, header sections as text,
// and responses split into their lines.
#pragma once

#include "conn/ClosingConnections.h"
#include "conn/ConnectionHost.h"
#include "platform/WinApi.h"
#include "request/CRequest.h"
#include "request/CRequestParser.h"
#include "request/HttpDateClock.h"
#include "response/CContentTypes.h"
#include "response/CKeptFiles.h"
#include "response/HeaderSection.h"
#include "response/SiteConfig.h"
#include "tests/TextConversion.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

using test_text::Bytes;
// UTF-8 both ways, for paths and readable failure messages.
using test_text::Wide;
using test_text::Narrow;
using test::TempFolder;

// The server as a connection and its response see it, without a server
// object: a site a test sets, and the shared state's interface answered by
// a real kept-files table, date clock and media-type table, and an archive a
// test may set. It records the
// output storage it lends and takes back, and can run out of descriptors.
class FakeHost final : public CConnectionHost {
 public:
  const CContentArchive* Archive() const override { return archive; }
  HANDLE TakeKeptFile(const CString& path) override { return keptFiles.Take(path); }
  HANDLE OpenFile(const CString& path) override {
    ++opens;
    // As the server answers when even freeing one did not help.
    if (outOfDescriptors) return INVALID_HANDLE_VALUE;
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  const CString& DateNow() override { return clock.Now(); }
  const CString& DateOf(const FILETIME& time) override { return clock.Of(time); }
  BOOL FindContentType(const CString& path, const StoredCoding& stored, CString::View& type) override {
    return contentTypes.Find(path, stored, type);
  }
  void RequestComplete(CByteArray& output) override { std::swap(output, lent); }
  void ConnectionEnded(CByteArray& output) override {
    ++ended;
    std::swap(output, returned);
  }
  CClosingConnections& ClosingConnections() override { return closing; }

  CKeptFiles keptFiles;
  CClosingConnections closing;
  CHttpDateClock clock;
  CContentTypes contentTypes;
  // The archive served in place of the site's folder; null for the folder.
  const CContentArchive* archive = nullptr;
  // The storage the next RequestComplete lends, and the last connection's
  // output as it ended.
  CByteArray lent;
  CByteArray returned;
  bool outOfDescriptors = false;
  int opens = 0;
  int ended = 0;

 protected:
  void KeepFile(CString&& path, HANDLE file) override { keptFiles.Give(std::move(path), file); }
};

// A site and its host, as a response is made with them.
struct FakeServer {
  FakeServer() = default;
  explicit FakeServer(const std::string& rootPath, UINT portNumber = 1049) {
    site.root = Wide(rootPath);
    site.port = portNumber;
  }
  SiteConfig site{CString(), TEXT("localhost"), 1049, {}, INT64_MAX};
  FakeHost host;
};

// Feeds the lines to the parser as a client sends them, each ended by CR LF.
inline ParseResult FeedLines(CRequestParser& parser, const std::vector<std::string>& lines) {
  EXPECT_TRUE(parser.Begin());
  ParseResult result = ParseResult::NeedMore;
  for (const std::string& line : lines) {
    const std::string bytes = line + "\r\n";
    result = parser.Feed(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<LONG>(bytes.size()));
  }
  return result;
}

// The header section's pieces as the bytes the connection makes of them
// (UTF-8 on POSIX).
inline std::string Text(const CHeaderSection& head) {
  return Narrow(CString(CString::Text(head.Text())));
}

// A response split at its first blank line.
struct Response {
  std::vector<std::string> head;  // status line and header lines, without CR LF
  bool complete = false;          // the blank line that ends the header section was seen
  std::string body;

  explicit Response(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      size_t end = bytes.find("\r\n", at);
      if (end == std::string::npos) break;
      std::string line = bytes.substr(at, end - at);
      at = end + 2;
      if (line.empty()) {
        complete = true;
        body = bytes.substr(at);
        return;
      }
      head.push_back(line);
    }
  }
  const std::string& Status() const {
    static const std::string none;
    return head.empty() ? none : head[0];
  }
  // The value of the first header line with exactly this name, or "<none>".
  std::string Header(const std::string& name) const {
    for (size_t i = 1; i < head.size(); ++i)
      if (head[i].rfind(name + ": ", 0) == 0) return head[i].substr(name.size() + 2);
    return "<none>";
  }
  // The header names in order.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (size_t i = 1; i < head.size(); ++i) names.push_back(head[i].substr(0, head[i].find(": ")));
    return names;
  }
};

}  // namespace testing_support
