// Target resolution over a fixed tree inside a parent folder that holds
// secrets: whatever the URL, the outcome is a 400, 404 or 302 answer, or a
// target path inside the root; never a secret.
//
// Input: the bytes of the request target, as they appear in the request line.
#include "FuzzSupport.h"

#include "conn/CRequestSocket.h"
#include "request/CRequest.h"

#include <cstdlib>
#include <string>

namespace {

std::string Output(const CRequestSocket& c) {
  return std::string(reinterpret_cast<const char*>(c.m_buffer.GetData()), static_cast<size_t>(c.m_bufferUsed));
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
  CLocalServer& server = fuzz::Server();
  const std::string root = fuzz::Narrow(server.m_root);

  CRequestSocket connection(&server);
  connection.m_request = new CRequest;
  connection.m_buffer.RemoveAll();
  connection.m_line = TEXT("GET ") + fuzz::Bytes(data, size) + TEXT(" HTTP/1.1");
  connection.HandleLine();
  CString scratch;
  connection.ResolveTarget(scratch);

  const CRequest& request = *connection.m_request;
  const std::string url = fuzz::Show(request.m_url);
  const std::string output = Output(connection);
  fuzz::Check(output.find(fuzz::SecretMarker()) == std::string::npos, "no secret in the answer", url);
  switch (request.m_status) {
    case 400:
    case 403:
    case 404: {
      const std::string status = "HTTP/1.1 " + std::to_string(request.m_status) + " ";
      fuzz::Check(output.compare(0, status.size(), status) == 0, "a bare status", url);
      return 0;
    }
    case 0:
    case 302:
      break;
    default:
      fuzz::Fail("resolution answers only 400, 403, 404 or 302", std::to_string(request.m_status) + " for " + url);
  }

  // A target to serve, or the folder whose default document is redirected to.
  const std::string target = fuzz::Narrow(request.m_filePath);
  fuzz::Check(target.size() < MAX_PATH, "a target path fits", url);
  fuzz::Check(InsideOrAt(target, root), "the target is inside the root", url + " -> " + target);
  const std::string real = RealPath(target);
  fuzz::Check(!real.empty(), "the target exists", url + " -> " + target);
  fuzz::Check(InsideOrAt(real, root), "the target is really inside the root", url + " -> " + real);
  if (request.m_status == 302) {
    fuzz::Check(request.m_attributes != INVALID_FILE_ATTRIBUTES && (request.m_attributes & FILE_ATTRIBUTE_DIRECTORY),
                "a redirect is for a folder", url);
    fuzz::Check(output.find("\r\nLocation: http://localhost:1049/") != std::string::npos, "a redirect stays here",
                url + " -> " + output);
  } else if (request.m_attributes != INVALID_FILE_ATTRIBUTES && !(request.m_attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    fuzz::Check(fuzz::ReadFileBytes(real).find(fuzz::SecretMarker()) == std::string::npos, "the target is no secret",
                url + " -> " + real);
  }
  return 0;
}
