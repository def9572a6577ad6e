#include "platform/posix/BrowserChoice.h"

#include "platform/posix/ProgramSearch.h"
#include "platform/posix/Utf8Text.h"

std::u16string ChooseBrowser(const char* browserVariable, const char* pathVariable) {
  if (browserVariable != nullptr) {
    const std::string browsers = browserVariable;
    const std::string first = browsers.substr(0, browsers.find(':'));
    if (!first.empty()) return FromUtf8(first);
  }
  for (const char* name : {"x-www-browser", "xdg-open"}) {
    const std::string path = FindProgram(name, pathVariable);
    if (path.empty()) continue;
    // The entry is the start of a command line, where a blank would end the
    // program's name.
    if (path.find_first_of(" \t") != std::string::npos) return FromUtf8("\"" + path + "\"");
    return FromUtf8(path);
  }
  return std::u16string();
}
