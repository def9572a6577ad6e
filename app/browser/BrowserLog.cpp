#include "app/browser/BrowserLog.h"

#include "platform/WinApi.h"

#include <string_view>

namespace {

constexpr int kLongestReason = 200;

// What Chromium and Firefox write when they cannot start at all.
constexpr std::string_view kKnownReasons[] = {
    "Running as root without --no-sandbox is not supported",
    "Missing X server or $DISPLAY",
    "no DISPLAY environment variable specified",
    "cannot open display",
};

// Chromium's head of a logged line: "[1234:1234:0104/150203.123:ERROR:x.cc(12)] ".
std::string_view WithoutLogHead(std::string_view line) {
  if (line.empty() || line.front() != '[') return line;
  const size_t end = line.find("] ");
  if (end == std::string_view::npos || line.substr(0, end).find(':') == std::string_view::npos) return line;
  return line.substr(end + 2);
}

// Chromium follows a reason with " See https://crbug.com/...".
std::string_view WithoutLink(std::string_view line) {
  const size_t see = line.find(" See http");
  return see == std::string_view::npos ? line : line.substr(0, see);
}

std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') line.remove_suffix(1);
  while (!line.empty() && static_cast<unsigned char>(line.front()) <= ' ') line.remove_prefix(1);
  // A sentence's own full stop is not part of the reason in the launcher's line.
  if (!line.empty() && line.back() == '.') line.remove_suffix(1);
  return line;
}

CString Shown(std::string_view line) {
  std::string bytes;
  for (const char c : line)
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) bytes += c;
  CString text;
  const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.GetBuffer(n), n);
    text.ReleaseBuffer(n);
  }
  if (text.GetLength() > kLongestReason) text = text.Left(kLongestReason);
  return text;
}

}  // namespace

CString BrowserFailureReason(const std::string& logText) {
  std::string_view text = logText;
  std::string_view last;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = Trimmed(WithoutLink(WithoutLogHead(Trimmed(text.substr(0, end)))));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    for (const std::string_view known : kKnownReasons)
      if (line.find(known) != std::string_view::npos) return Shown(line);
    if (!line.empty()) last = line;
  }
  return Shown(last);
}
