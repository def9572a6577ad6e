// Target resolution over a fixed tree inside a parent folder that holds
// secrets: whatever the URL, the outcome is a 400, 403, 404 or 302 answer, or a
// target path inside the root; never a secret.
//
// Input: the bytes of the request target, as they appear in the request line.
#include "FuzzSupport.h"

#include "request/CRequest.h"
#include "request/CRequestParser.h"
#include "response/CResponse.h"
#include "response/HeaderSection.h"
#include "response/TargetResolution.h"

#include <cstdlib>
#include <string>

namespace {

// The header section as the connection sends it.
std::string Output(const CHeaderSection& head) {
  return fuzz::Narrow(CString(CString::Text(head.Text())));
}

// The path with every link resolved; empty when it does not exist.
std::string RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string out = real;
  std::free(real);
  return out;
}

bool InsideOrAt(const std::string& path, const std::string& root) {
  return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                          path[root.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Server& server = fuzz::TheServer();
  const std::string root = fuzz::Narrow(server.site.root);

  // The bytes as framing leaves them in a request line: up to the first line
  // feed, without carriage returns.
  std::string line = "GET ";
  for (size_t i = 0; i < size && data[i] != '\n'; ++i)
    if (data[i] != '\r') line += static_cast<char>(data[i]);
  line += " HTTP/1.1\r\n";
  CRequestParser parser;
  if (!parser.Begin()) fuzz::Fail("a request record");
  parser.Feed(reinterpret_cast<const BYTE*>(line.data()), static_cast<LONG>(line.size()));
  const CRequest& request = *parser.Request();
  const Target target = ResolveTarget(request.m_url, server.site, server.shared);
  // The answer the response writes for a target it does not serve.
  CResponse response(server.site, server.shared);
  if (target.status != 0) response.Answer(request);

  const std::string url = fuzz::Show(request.m_url);
  const std::string output = Output(response.Head());
  fuzz::Check(output.find(fuzz::SecretMarker()) == std::string::npos, "no secret in the answer", url);
  switch (target.status) {
    case 400:
    case 403:
    case 404: {
      const std::string status = "HTTP/1.1 " + std::to_string(target.status) + " ";
      fuzz::Check(output.compare(0, status.size(), status) == 0, "a bare status", url);
      return 0;
    }
    case 0:
    case 302:
      break;
    default:
      fuzz::Fail("resolution answers only 400, 403, 404 or 302", std::to_string(target.status) + " for " + url);
  }

  // A target to serve, or the folder whose default document is redirected to.
  const std::string path = fuzz::Narrow(target.filePath);
  fuzz::Check(path.size() < MAX_PATH, "a target path fits", url);
  fuzz::Check(InsideOrAt(path, root), "the target is inside the root", url + " -> " + path);
  const std::string real = RealPath(path);
  fuzz::Check(!real.empty(), "the target exists", url + " -> " + path);
  fuzz::Check(InsideOrAt(real, root), "the target is really inside the root", url + " -> " + real);
  if (target.status == 302) {
    fuzz::Check(target.attributes != INVALID_FILE_ATTRIBUTES && (target.attributes & FILE_ATTRIBUTE_DIRECTORY),
                "a redirect is for a folder", url);
    fuzz::Check(output.find("\r\nLocation: http://localhost:1049/") != std::string::npos, "a redirect stays here",
                url + " -> " + output);
  } else if (target.attributes != INVALID_FILE_ATTRIBUTES && !(target.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    fuzz::Check(fuzz::ReadFileBytes(real).find(fuzz::SecretMarker()) == std::string::npos, "the target is no secret",
                url + " -> " + real);
  }
  return 0;
}
