// Message boxes. An information box (MB_ICONINFORMATION) is text the user
// asked for, such as the usage: it goes to stdout as it is, and nothing
// waits. Every other box is a warning: one line on stderr,
// "<application>: <text>". Where a graphical session is present and one of zenity, kdialog or xmessage
// is installed, the box is also shown as a modal dialog with the
// application's name as its title and one OK button, and the calling thread
// waits until the user dismisses it; without one nothing waits.
#include "platform/CWinApp.h"
#include "platform/WinApi.h"
#include "platform/posix/process/ProcessSpawn.h"
#include "platform/posix/process/ProgramSearch.h"
#include "platform/posix/os/Utf8Text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

CString AfxModuleAppName();

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != 0;
}

// zenity reads its text as markup with backslash escapes.
std::u16string ZenityText(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'\\': out += u"\\\\"; break;
      default: out += c; break;
    }
  }
  return out;
}

// The dialog's command: the first of the dialog programs on $PATH, with the
// arguments that make it a warning with one OK button. Empty without a
// graphical session or without any of them.
std::vector<std::u16string> DialogCommand(const std::u16string& title, const std::u16string& text) {
  if (!IsSet("DISPLAY") && !IsSet("WAYLAND_DISPLAY")) return {};
  const char* path = std::getenv("PATH");
  if (std::string program = FindProgram("zenity", path); !program.empty())
    return {FromUtf8(program), u"--warning", u"--title=" + title, u"--text=" + ZenityText(text), u"--no-wrap"};
  if (std::string program = FindProgram("kdialog", path); !program.empty())
    return {FromUtf8(program), u"--title", title, u"--sorry", text};
  if (std::string program = FindProgram("xmessage", path); !program.empty())
    return {FromUtf8(program), u"-title", title, u"-buttons", u"OK", text};
  return {};
}

// Shows the dialog and waits until it is closed, however it ends. What the
// dialog program writes itself ("Can't open display", toolkit warnings) is
// discarded: the line on stderr already says what the box says.
void ShowDialog(const std::vector<std::u16string>& command) {
  std::vector<std::string> args;
  for (const std::u16string& word : command) args.push_back(ToUtf8(word));
  pid_t pid = 0;
  if (SpawnChild(args[0], args, nullptr, ChildOutput::kDiscarded, -1, pid) != 0) return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void WriteLine(const CString& line, std::FILE* stream) {
  std::string bytes(static_cast<size_t>(line.GetLength()) * 3 + 1, '\0');
  int n = WideCharToMultiByte(CP_UTF8, 0, line, line.GetLength(), bytes.data(), static_cast<int>(bytes.size()),
                              nullptr, nullptr);
  std::fwrite(bytes.data(), 1, static_cast<size_t>(n), stream);
  std::fflush(stream);
}

}  // namespace

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp) {
  CString text;
  text.LoadString(nIDPrompt);
  return AfxMessageBox(text, nType, nIDHelp);
}

int AfxMessageBox(LPCWSTR lpszText, UINT nType, UINT) {
  const CString text(lpszText);
  if ((nType & MB_ICONMASK) == MB_ICONINFORMATION) {
    WriteLine(text + TEXT("\n"), stdout);
    return IDOK;
  }
  CWinApp* app = AfxGetApp();
  CString name = (app != nullptr && app->m_pszAppName != nullptr) ? CString(app->m_pszAppName) : AfxModuleAppName();
  WriteLine(name + TEXT(": ") + text + TEXT("\n"), stderr);

  const std::vector<std::u16string> dialog = DialogCommand(name.Str(), text.Str());
  if (!dialog.empty()) ShowDialog(dialog);
  return IDOK;
}
