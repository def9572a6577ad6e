// A connection without a network, for driving request parsing, target
// resolution and the response writers directly: a CRequestSocket with a fresh
// request record and an empty output buffer, as it is once its request is
// complete, plus small helpers for text, temporary folders and responses.
#pragma once

#include "conn/CRequestSocket.h"
#include "net/CLocalServer.h"
#include "platform/WinApi.h"
#include "tests/TextConversion.h"
#include "request/CRequest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testing_support {

using test_text::Bytes;
// UTF-8 both ways, for paths and readable failure messages.
using test_text::Wide;
using test_text::Narrow;

// One server for the whole test run: its constructor listens, which the tests
// do not need; each test sets the root, host and port it wants.
inline CLocalServer& SharedServer() {
  static CLocalServer* server = new CLocalServer();
  return *server;
}

struct TestConnection {
  explicit TestConnection(CLocalServer* server = nullptr) : socket(server) {
    socket.m_request = new CRequest;
    socket.m_buffer.RemoveAll();
  }

  CRequest& Request() { return *socket.m_request; }

  // Feeds lines through HandleLine as the connection would, request line first.
  void Receive(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      socket.m_line = Bytes(line);
      socket.HandleLine();
    }
  }

  // The pending output bytes.
  std::string Output() const {
    return std::string(reinterpret_cast<const char*>(socket.m_buffer.GetData()),
                       static_cast<size_t>(socket.m_bufferUsed));
  }

  CRequestSocket socket;
};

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

// A temporary folder, removed with everything in it at the end of the test.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmar-test-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) ADD_FAILURE() << "mkdtemp failed";
    m_path = made != nullptr ? made : "";
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return m_path; }
  std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

  void Folder(const std::string& relative) const { std::filesystem::create_directories(*this / relative); }
  void File(const std::string& relative, const std::string& content = "") const {
    std::filesystem::path full = *this / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
  }
  // Sets the last-write time to seconds since 1970 plus nanoseconds.
  void Touch(const std::string& relative, int64_t seconds, long nanoseconds = 0) const {
    timespec times[2] = {{static_cast<time_t>(seconds), nanoseconds}, {static_cast<time_t>(seconds), nanoseconds}};
    if (utimensat(AT_FDCWD, (*this / relative).c_str(), times, 0) != 0) ADD_FAILURE() << "utimensat failed";
  }

 private:
  std::string m_path;
};

// The server serving root on the given port.
inline CLocalServer* ServerFor(const TempFolder& root, UINT port = 1049) {
  CLocalServer& server = SharedServer();
  server.m_root = Wide(root.Path());
  server.m_host = TEXT("localhost");
  server.m_port = port;
  return &server;
}

}  // namespace testing_support
