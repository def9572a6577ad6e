#include "platform/CWnd.h"

#include "platform/CWinApp.h"
#include "platform/WinApi.h"

CWnd::~CWnd() { DestroyWindow(); }

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, int x, int y,
                    int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam) {
  if (m_hWnd != nullptr) return FALSE;
  m_hWnd = CreateWindowExW(dwExStyle, lpszClassName, lpszWindowName, dwStyle, x, y, nWidth, nHeight, hWndParent,
                           nIDorHMenu, AfxGetInstanceHandle(), lpParam);
  return m_hWnd != nullptr ? TRUE : FALSE;
}

BOOL CWnd::DestroyWindow() {
  if (m_hWnd == nullptr) return FALSE;
  BOOL done = ::DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
  return done;
}
