// Warning boxes. Without a desktop to show them on, every box is one line on
// stderr, "<application>: <text>", and does not wait.
#include "platform/CWinApp.h"
#include "platform/WinApi.h"

#include <cstdio>
#include <string>

CString AfxModuleAppName();

int AfxMessageBox(UINT nIDPrompt, UINT, UINT) {
  CString text;
  text.LoadString(nIDPrompt);
  CWinApp* app = AfxGetApp();
  CString name = (app != nullptr && app->m_pszAppName != nullptr) ? CString(app->m_pszAppName) : AfxModuleAppName();
  CString line = name + TEXT(": ") + text + TEXT("\n");
  std::string bytes(static_cast<size_t>(line.GetLength()) * 3 + 1, '\0');
  int n = WideCharToMultiByte(CP_UTF8, 0, line, line.GetLength(), bytes.data(), static_cast<int>(bytes.size()),
                              nullptr, nullptr);
  std::fwrite(bytes.data(), 1, static_cast<size_t>(n), stderr);
  std::fflush(stderr);
  return IDOK;
}
