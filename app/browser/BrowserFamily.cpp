#include "app/browser/BrowserFamily.h"

#include "platform/AsciiFold.h"

#include <string>

namespace {

const struct {
  const char* name;
  BrowserFamily family;
} kFamilies[] = {
    {"chromium", BrowserFamily::kChromium},
    {"chromium-browser", BrowserFamily::kChromium},
    {"chrome", BrowserFamily::kChromium},
    {"google-chrome", BrowserFamily::kChromium},
    {"google-chrome-stable", BrowserFamily::kChromium},
    {"google-chrome-beta", BrowserFamily::kChromium},
    {"google-chrome-unstable", BrowserFamily::kChromium},
    {"microsoft-edge", BrowserFamily::kChromium},
    {"microsoft-edge-stable", BrowserFamily::kChromium},
    {"microsoft-edge-beta", BrowserFamily::kChromium},
    {"microsoft-edge-dev", BrowserFamily::kChromium},
    {"msedge", BrowserFamily::kChromium},
    {"brave", BrowserFamily::kChromium},
    {"brave-browser", BrowserFamily::kChromium},
    {"brave-browser-stable", BrowserFamily::kChromium},
    {"brave-browser-beta", BrowserFamily::kChromium},
    {"brave-browser-nightly", BrowserFamily::kChromium},
    {"vivaldi", BrowserFamily::kChromium},
    {"vivaldi-stable", BrowserFamily::kChromium},
    {"vivaldi-snapshot", BrowserFamily::kChromium},
    {"firefox", BrowserFamily::kFirefox},
    {"firefox-esr", BrowserFamily::kFirefox},
    {"firefox-bin", BrowserFamily::kFirefox},
    {"firefox-beta", BrowserFamily::kFirefox},
    {"firefox-nightly", BrowserFamily::kFirefox},
    {"firefox-developer-edition", BrowserFamily::kFirefox},
};

// A fresh Chromium profile otherwise greets the user: --no-first-run skips the
// welcome tab, --no-default-browser-check the default-browser bar, and
// --disable-sync the "Sign in to Chromium?" button beside the address bar,
// which sync alone brings (Chromium 156).
const LPCWSTR kChromiumQuietStart[] = {
    TEXT("--no-first-run"),
    TEXT("--no-default-browser-check"),
    TEXT("--disable-sync"),
    TEXT("--new-window"),
};

std::string AsciiLower(const std::string& text) {
  std::string lower(text);
  for (char& c : lower) c = ::AsciiLower(c);
  return lower;
}

// The name's ASCII characters; any other stands as one that no known name has.
std::string AsciiOf(const CString& text) {
  std::string ascii;
  for (int k = 0; k < text.GetLength(); ++k) ascii += text[k] < 0x80 ? static_cast<char>(text[k]) : '\x7f';
  return ascii;
}

}  // namespace

BrowserFamily FamilyOfName(const CString& fileName) {
  std::string name = AsciiOf(fileName);
  // A Windows program's name, whose letter case does not count.
  if (name.size() > 4 && AsciiLower(name.substr(name.size() - 4)) == ".exe")
    name = AsciiLower(name.substr(0, name.size() - 4));
  for (const auto& entry : kFamilies)
    if (name == entry.name) return entry.family;
  return BrowserFamily::kUnknown;
}

BrowserFamily FamilyOfNames(const std::vector<CString>& names) {
  for (const CString& name : names) {
    const BrowserFamily family = FamilyOfName(name);
    if (family != BrowserFamily::kUnknown) return family;
  }
  return BrowserFamily::kUnknown;
}

std::vector<CString> DedicatedInstanceArguments(BrowserFamily family, const CString& profileFolder) {
  std::vector<CString> args;
  switch (family) {
    case BrowserFamily::kChromium:
      args.push_back(CString(TEXT("--user-data-dir=")) + profileFolder);
      for (LPCWSTR flag : kChromiumQuietStart) args.push_back(flag);
      break;
    case BrowserFamily::kFirefox:
      args.push_back(TEXT("--new-instance"));
      args.push_back(TEXT("--profile"));
      args.push_back(profileFolder);
      break;
    case BrowserFamily::kUnknown:
      break;
  }
  return args;
}

std::vector<CString> WindowArguments(BrowserFamily family, const WindowRequest& window) {
  std::vector<CString> args;
  if (family == BrowserFamily::kChromium && window.width > 0 && window.height > 0) {
    CString size;
    size.Format(TEXT("--window-size=%u,%u"), window.width, window.height);
    args.push_back(size);
  }
  return args;
}

BOOL OpensAppWindow(BrowserFamily family, const WindowRequest& window) {
  return family == BrowserFamily::kChromium && window.app ? TRUE : FALSE;
}

std::vector<CString> JoinArguments(BrowserFamily family, const CString& profileFolder) {
  if (family != BrowserFamily::kFirefox) return DedicatedInstanceArguments(family, profileFolder);
  return {TEXT("--profile"), profileFolder, TEXT("--new-window")};
}
