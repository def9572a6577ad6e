// Shared pieces of the fuzz targets: byte and UTF-8 conversions, a fixed
// content tree inside a parent folder that holds secrets, and the server
// settings that point at it. A broken invariant aborts, which the fuzzer
// reports as a finding together with the input that caused it.
#pragma once

#include "net/ServerShared.h"
#include "response/SiteConfig.h"
#include "platform/CString.h"
#include "platform/WinApi.h"
#include "tests/TextConversion.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fuzz {

[[noreturn]] inline void Fail(const char* what, const std::string& detail = std::string()) {
  std::fprintf(stderr, "invariant broken: %s %s\n", what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void Check(bool holds, const char* what, const std::string& detail = std::string()) {
  if (!holds) Fail(what, detail);
}

using test_text::Bytes;

using test_text::Wide;

using test_text::Narrow;

// Printable form of a text for failure messages.
inline std::string Show(const CString& text) {
  std::string out;
  for (int i = 0; i < text.GetLength(); ++i) {
    unsigned c = text[i];
    if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char escaped[12];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
      out += escaped;
    }
  }
  return out;
}

// The marker every secret file holds; no response may ever carry it.
inline const char* SecretMarker() { return "VELMAR-SECRET-7f3a"; }

// parent/
//   secret.txt, content-other/secret.txt, contentsecret.txt   never served
//   content/                                                   the root
//     index.html, a/page.html, docs/index.html, nodefault/readme.txt, .hidden/index.html,
//     a/app.js.gz (sent with its coding to a client that accepts it)
// The root's name is fixed so that an input can climb out and spell it again.
class ContentTree {
 public:
  ContentTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmar-fuzz-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) Fail("mkdtemp failed");
    char* real = realpath(made, nullptr);
    if (real == nullptr) Fail("realpath failed");
    m_parent = real;
    std::free(real);
    m_root = m_parent + "/content";
    Write(m_parent + "/secret.txt", SecretMarker());
    Write(m_parent + "/content-other/secret.txt", SecretMarker());
    Write(m_parent + "/contentsecret.txt", SecretMarker());
    Write(m_root + "/index.html", "<p>home</p>");
    Write(m_root + "/a/page.html", "<p>page</p>");
    Write(m_root + "/a/app.js.gz", "stored");
    Write(m_root + "/docs/index.html", "<p>docs</p>");
    Write(m_root + "/nodefault/readme.txt", "readme");
    Write(m_root + "/.hidden/index.html", "<p>hidden</p>");
  }
  ~ContentTree() {
    std::error_code ignored;
    std::filesystem::remove_all(m_parent, ignored);
  }
  ContentTree(const ContentTree&) = delete;
  ContentTree& operator=(const ContentTree&) = delete;

  const std::string& Root() const { return m_root; }
  const std::string& Parent() const { return m_parent; }

 private:
  static void Write(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  std::string m_parent;
  std::string m_root;
};

// What a connection and its response run on, without a listener.
struct Server {
  SiteConfig site;
  CServerShared shared;
};

// The one tree and server of a fuzzing process.
inline Server& TheServer() {
  static ContentTree tree;
  static Server* server = [] {
    auto* s = new Server();
    s->site.root = Wide(tree.Root());
    s->site.port = 1049;
    return s;
  }();
  return *server;
}

inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fuzz
