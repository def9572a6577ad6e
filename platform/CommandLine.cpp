#include "platform/CommandLine.h"

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view text) {
  std::vector<std::u16string> args;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  if (i == n) return args;

  std::u16string program;
  bool quoted = false;
  for (; i < n && (quoted || !IsBlank(text[i])); ++i) {
    if (text[i] == u'"')
      quoted = !quoted;
    else
      program += text[i];
  }
  args.push_back(std::move(program));

  for (;;) {
    while (i < n && IsBlank(text[i])) ++i;
    if (i == n) break;
    std::u16string arg;
    quoted = false;
    while (i < n && (quoted || !IsBlank(text[i]))) {
      size_t backslashes = 0;
      while (i < n && text[i] == u'\\') {
        ++backslashes;
        ++i;
      }
      if (i < n && text[i] == u'"') {
        arg.append(backslashes / 2, u'\\');
        if (backslashes % 2 == 1) {
          arg += u'"';
        } else if (quoted && i + 1 < n && text[i + 1] == u'"') {
          arg += u'"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, u'\\');
        if (i < n && (quoted || !IsBlank(text[i]))) arg += text[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::u16string QuoteArgument(std::u16string_view arg) {
  if (!arg.empty() && arg.find_first_of(u" \t\"") == std::u16string_view::npos) return std::u16string(arg);
  std::u16string out(1, u'"');
  size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are only special before a quote: there each one is doubled
    // and the quote itself escaped.
    if (c == u'"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, u'\\');
    backslashes = 0;
    out += c;
  }
  // Before the closing quote, too.
  out.append(backslashes * 2, u'\\');
  out += u'"';
  return out;
}

std::u16string BuildCommandLine(const std::vector<std::u16string>& args) {
  std::u16string line;
  for (size_t k = 0; k < args.size(); ++k) {
    if (k > 0) {
      line += u' ';
      line += QuoteArgument(args[k]);
      continue;
    }
    std::u16string program;
    bool needsQuotes = args[0].empty();
    for (char16_t c : args[0]) {
      if (c == u'"') continue;
      if (c <= u' ') needsQuotes = true;
      program += c;
    }
    if (needsQuotes)
      line += u'"' + program + u'"';
    else
      line += program;
  }
  return line;
}

CString CommandLineTail(LPCWSTR commandLine) {
  if (commandLine == nullptr) return CString();
  const WCHAR* p = commandLine;
  bool quoted = false;
  for (; *p != 0 && (quoted || *p > u' '); ++p)
    if (*p == u'"') quoted = !quoted;
  while (*p != 0 && *p <= u' ') ++p;
  return CString(p);
}
