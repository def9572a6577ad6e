#include "response/OtherOrigins.h"

#include "request/CRequest.h"
#include "request/ReceivedText.h"

namespace {

constexpr CString::View kFetchSite = TEXT("sec-fetch-site");  // names as the request keeps them
constexpr CString::View kOrigin = TEXT("origin");
constexpr CString::View kUpgrade = TEXT("upgrade");

ReceivedText Trimmed(ReceivedText text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && CString::IsWhiteSpace(CharOf(text.back()))) text.remove_suffix(1);
  return text;
}

bool EqualNoCase(ReceivedText a, ReceivedText b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "http://HOST" or "http://HOST:PORT" for one of the launcher's own names;
// the port in decimal without leading zeros, left out only where it is 80
// (an origin's text never names a scheme's default port).
bool IsOwnOrigin(ReceivedText origin, UINT port) {
  constexpr ReceivedText kOwn[] = {"http://localhost", "http://127.0.0.1", "http://[::1]"};
  for (const ReceivedText own : kOwn) {
    if (origin.size() < own.size() || !EqualNoCase(origin.substr(0, own.size()), own)) continue;
    const ReceivedText rest = origin.substr(own.size());
    if (rest.empty()) return port == 80;
    if (rest.size() < 2 || rest.size() > 6 || rest[0] != ':' || rest[1] == '0') return false;
    UINT named = 0;
    for (const char c : rest.substr(1)) {
      if (c < '0' || c > '9') return false;
      named = named * 10 + static_cast<UINT>(c - '0');
    }
    return named == port;
  }
  return false;
}

}  // namespace

bool FromAnotherOrigin(const CRequest& request, UINT port) {
  // Fetch metadata: only the site's own pages and the user's own navigation
  // (the launcher's start, a typed address) are served; another port of
  // localhost, another site and every value not known here are not.
  ReceivedText site;
  if (request.m_headers.Find(kFetchSite, site)) {
    site = Trimmed(site);
    if (site != "same-origin" && site != "none") return true;
  }
  ReceivedText origin;
  return request.m_headers.Find(kOrigin, origin) && !IsOwnOrigin(Trimmed(origin), port);
}

bool AsksForWebSocket(const CRequest& request) {
  ReceivedText upgrade;
  if (!request.m_headers.Find(kUpgrade, upgrade)) return false;
  // A list of protocols, each NAME or NAME/VERSION.
  while (!upgrade.empty()) {
    const size_t comma = upgrade.find(',');
    ReceivedText protocol = Trimmed(upgrade.substr(0, comma));
    protocol = protocol.substr(0, protocol.find('/'));
    if (EqualNoCase(Trimmed(protocol), "websocket")) return true;
    if (comma == ReceivedText::npos) break;
    upgrade.remove_prefix(comma + 1);
  }
  return false;
}
