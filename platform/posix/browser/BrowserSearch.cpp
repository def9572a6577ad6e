#include "platform/posix/browser/BrowserSearch.h"

#include "platform/CommandLine.h"
#include "platform/posix/os/Utf8Text.h"
#include "platform/posix/os/WholeFile.h"
#include "platform/posix/process/ProcessSpawn.h"
#include "platform/posix/process/ProgramSearch.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char* const kCommonBrowsers[] = {"chromium",      "google-chrome", "google-chrome-stable", "microsoft-edge",
                                       "brave-browser", "vivaldi",       "firefox",              "firefox-esr"};

// How long the desktop may take to name its default browser.
constexpr int kDesktopQueryMs = 5000;

std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The program's path when the name resolves to an executable file, else "".
std::string ResolveProgram(const std::string& name, const char* searchPath) {
  const std::string path = FindProgram(name, searchPath);
  return !path.empty() && IsExecutableFile(path) ? path : std::string();
}

// The command, its program resolved, with the names it goes by.
std::optional<FoundBrowser> Resolved(std::vector<std::string> command, const char* searchPath) {
  if (command.empty()) return std::nullopt;
  const std::string program = ResolveProgram(command[0], searchPath);
  if (program.empty()) return std::nullopt;
  command[0] = program;
  return FoundBrowser{std::move(command), ProgramNames(program), {}};
}

std::vector<std::string> BrowserVariableCommand(const std::string& entry) {
  std::vector<std::string> command;
  for (const std::u16string& word : SplitCommandLine(FromUtf8(entry)))
    if (word != u"%s") command.push_back(ToUtf8(word));
  return command;
}

// What `xdg-settings get default-web-browser` prints, its line end removed;
// "" when it is missing, fails or takes too long.
std::string DesktopDefaultBrowser(const char* searchPath) {
  const std::string program = ResolveProgram("xdg-settings", searchPath);
  if (program.empty()) return std::string();
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return std::string();

  pid_t pid = 0;
  const int error = SpawnChild(program, {program, "get", "default-web-browser"}, nullptr, ChildOutput::kCaptured,
                               out[1], pid);
  close(out[1]);
  if (error != 0) {
    close(out[0]);
    return std::string();
  }

  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDesktopQueryMs);
  bool ended = false;
  for (;;) {
    using std::chrono::milliseconds;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{out[0], POLLIN, 0};
    const int n = poll(&ready, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buffer[512];
    const ssize_t got = read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended = true;
      break;
    }
    if (text.size() < 4096) text.append(buffer, static_cast<size_t>(got));
  }
  close(out[0]);
  if (!ended) kill(pid, SIGKILL);  // the child this call started, by its pid
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::string();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// The folders that hold applications/, most important first.
std::vector<std::string> DataFolders(const BrowserEnvironment& env) {
  std::vector<std::string> folders;
  if (env.dataHome != nullptr && env.dataHome[0] == '/')
    folders.emplace_back(env.dataHome);
  else if (env.home != nullptr && env.home[0] == '/')
    folders.push_back(std::string(env.home) + "/.local/share");
  const std::string dirs =
      env.dataDirs != nullptr && env.dataDirs[0] != 0 ? env.dataDirs : "/usr/local/share:/usr/share";
  size_t start = 0;
  for (;;) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && dir[0] == '/') folders.push_back(dir);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return folders;
}

std::optional<FoundBrowser> FromDesktopDefault(const BrowserEnvironment& env) {
  const std::string id = DesktopDefaultBrowser(env.path);
  const std::string suffix = ".desktop";
  if (id.size() <= suffix.size() || id.compare(id.size() - suffix.size(), suffix.size(), suffix) != 0 ||
      id.find('/') != std::string::npos || id[0] == '.')
    return std::nullopt;
  for (const std::string& folder : DataFolders(env)) {
    const std::optional<std::string> text = ReadWholeFile(folder + "/applications/" + id);
    if (!text) continue;
    // The first file of that name hides those in later folders.
    return Resolved(DesktopEntryCommand(*text), env.path);
  }
  return std::nullopt;
}

// The value of a desktop entry with its escapes \s \n \t \r \\ undone.
std::string UnescapedValue(std::string_view value) {
  std::string out;
  for (size_t k = 0; k < value.size(); ++k) {
    if (value[k] != '\\' || k + 1 == value.size()) {
      out += value[k];
      continue;
    }
    const char next = value[++k];
    switch (next) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += next; break;
    }
  }
  return out;
}

bool IsFieldCode(std::string_view word) {
  constexpr std::string_view kCodes = "fFuUdDnNickvm";
  return word.size() == 2 && word[0] == '%' && kCodes.find(word[1]) != std::string_view::npos;
}

// A word with its field codes left out ("%%" is a percent sign).
std::string WithoutFieldCodes(std::string_view word) {
  std::string out;
  for (size_t k = 0; k < word.size(); ++k) {
    if (word[k] != '%') {
      out += word[k];
    } else if (k + 1 < word.size()) {
      if (word[++k] == '%') out += '%';
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> ProgramNames(const std::string& path) {
  std::vector<std::string> names;
  std::string link = path;
  for (int hops = 0; hops < 40; ++hops) {
    names.push_back(FileName(link));
    char target[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) break;
    const std::string next(target, static_cast<size_t>(n));
    const size_t slash = link.rfind('/');
    link = next[0] == '/' || slash == std::string::npos ? next : link.substr(0, slash + 1) + next;
  }
  return names;
}

BrowserEnvironment BrowserEnvironment::OfProcess() {
  BrowserEnvironment env;
  env.browser = std::getenv("BROWSER");
  env.path = std::getenv("PATH");
  env.home = std::getenv("HOME");
  env.dataHome = std::getenv("XDG_DATA_HOME");
  env.dataDirs = std::getenv("XDG_DATA_DIRS");
  return env;
}

std::optional<FoundBrowser> FindBrowser(const BrowserEnvironment& env) {
  std::vector<std::string> missing;
  std::optional<FoundBrowser> found;
  if (env.browser != nullptr) {
    const std::string entries = env.browser;
    size_t start = 0;
    for (;;) {
      const size_t end = entries.find(':', start);
      std::vector<std::string> command =
          BrowserVariableCommand(entries.substr(start, end == std::string::npos ? std::string::npos : end - start));
      const std::string program = command.empty() ? std::string() : command[0];
      found = Resolved(std::move(command), env.path);
      if (found) break;
      if (!program.empty()) missing.push_back(program);
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  if (!found) found = FromDesktopDefault(env);
  if (!found) found = Resolved({"x-www-browser"}, env.path);
  for (const char* name : kCommonBrowsers)
    if (!found) found = Resolved({name}, env.path);
  if (!found) found = Resolved({"xdg-open"}, env.path);
  if (found) found->missing = std::move(missing);
  return found;
}

std::string BrowserSearchOrder() {
  std::string order = "$BROWSER, the desktop's default, x-www-browser";
  for (const char* name : kCommonBrowsers) order += std::string(", ") + name;
  return order + ", xdg-open";
}

std::vector<std::string> DesktopEntryCommand(std::string_view text) {
  std::string exec;
  bool inEntry = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    const size_t equals = line.find('=');
    if (!inEntry || equals == std::string_view::npos) continue;
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    if (key != "Exec") continue;
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    exec = UnescapedValue(value);
    break;
  }

  // Words are separated by blanks; a word in double quotes may hold blanks,
  // and in it \" \` \$ and \\ stand for the character after the backslash.
  constexpr std::string_view kQuotedEscapes = "\"`$\\";
  std::vector<std::string> command;
  std::string word;
  bool inWord = false, quoted = false;
  for (size_t k = 0; k < exec.size(); ++k) {
    const char c = exec[k];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && k + 1 < exec.size() && kQuotedEscapes.find(exec[k + 1]) != std::string_view::npos) {
        word += exec[++k];
      } else {
        word += c;
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord && !IsFieldCode(word)) command.push_back(WithoutFieldCodes(word));
      word.clear();
      inWord = false;
    } else {
      inWord = true;
      if (c == '"')
        quoted = true;
      else
        word += c;
    }
  }
  if (inWord && !IsFieldCode(word)) command.push_back(WithoutFieldCodes(word));
  return command;
}

std::u16string FoundBrowserCommand(const FoundBrowser& browser) {
  std::vector<std::u16string> args;
  for (const std::string& arg : browser.command) args.push_back(FromUtf8(arg));
  return BuildCommandLine(args);
}
