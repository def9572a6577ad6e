#include "platform/ProfileText.h"

#include "platform/WinApi.h"

#include <optional>
#include <string>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

CString Decoded(std::string_view text, UINT codePage) {
  if (text.empty()) return CString();
  const int length = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
  CString out;
  LPWSTR buffer = out.GetBuffer(units);
  MultiByteToWideChar(codePage, 0, text.data(), length, buffer, units);
  out.ReleaseBuffer(units);
  return out;
}

// A UTF-16 file's text after its byte-order mark, as UTF-8, so that one
// reading of lines serves every form. An odd last byte is no character.
std::string Utf16AsUtf8(std::string_view bytes, bool bigEndian) {
  std::u16string units(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    const auto first = static_cast<unsigned char>(bytes[2 * i]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    units[i] = static_cast<char16_t>(bigEndian ? (first << 8 | second) : (second << 8 | first));
  }
  if (units.empty()) return std::string();
  const auto* wide = reinterpret_cast<LPCWSTR>(units.data());
  const int count = static_cast<int>(units.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, count, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, count, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

ProfileText ReadProfileText(std::string_view bytes) {
  ProfileText text;
  UINT codePage = CP_ACP;
  std::string transcoded;
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    bytes.remove_prefix(3);
    codePage = CP_UTF8;
  } else if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") {
    transcoded = Utf16AsUtf8(bytes.substr(2), bytes[0] == '\xFE');
    bytes = transcoded;
    codePage = CP_UTF8;
  }
  // None before the file's first section.
  std::optional<CString> section;
  int number = 0;
  while (!bytes.empty()) {
    size_t end = bytes.find_first_of("\r\n");
    std::string_view line = bytes.substr(0, end);
    size_t next = end == std::string_view::npos ? bytes.size() : end + 1;
    if (end != std::string_view::npos && bytes[end] == '\r' && next < bytes.size() && bytes[next] == '\n') ++next;
    bytes.remove_prefix(next);
    ++number;

    const std::string_view content = Trimmed(line);
    if (content.empty() || content.front() == ';') continue;
    if (content.front() == '[') {
      // A section without its closing bracket runs to the line's end.
      const size_t close = content.find(']');
      section = Decoded(Trimmed(content.substr(1, close == std::string_view::npos ? close : close - 1)), codePage);
      text.sections.push_back(*section);
      continue;
    }
    const size_t equals = content.find('=');
    if (!section || equals == std::string_view::npos) continue;
    const std::string_view name = Trimmed(content.substr(0, equals));
    if (name.empty()) continue;
    std::string_view value = Trimmed(content.substr(equals + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    text.lines.push_back(
        {number, static_cast<int>(line.size()), *section, Decoded(name, codePage), Decoded(value, codePage)});
  }
  return text;
}
