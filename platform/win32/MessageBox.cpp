// Warning boxes: the system's modal message box, shown on the calling thread
// and waiting there until it is dismissed.
#include "platform/CWinApp.h"
#include "platform/WinApi.h"

CString AfxModuleAppName();

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp) {
  CString text;
  text.LoadString(nIDPrompt);
  return AfxMessageBox(text, nType, nIDHelp == static_cast<UINT>(-1) ? nIDPrompt : nIDHelp);
}

int AfxMessageBox(LPCWSTR lpszText, UINT nType, UINT nIDHelp) {
  const CString text(lpszText);
  CWinApp* app = AfxGetApp();
  CString title = (app != nullptr && app->m_pszAppName != nullptr) ? CString(app->m_pszAppName) : AfxModuleAppName();
  MSGBOXPARAMSW box = {};
  box.cbSize = sizeof box;
  box.hInstance = AfxGetInstanceHandle();
  box.lpszText = text;
  box.lpszCaption = title;
  box.dwStyle = nType;
  box.dwContextHelpId = nIDHelp;
  return MessageBoxIndirectW(&box);
}
