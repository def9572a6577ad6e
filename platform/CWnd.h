// The framework's window object. The system's only window is hidden and only
// receives the quit message.
#pragma once

#include "platform/CObject.h"

class CWnd : public CObject {
 public:
  CWnd() = default;
  ~CWnd() override;

  BOOL CreateEx(DWORD dwExStyle, LPCWSTR lpszClassName, LPCWSTR lpszWindowName, DWORD dwStyle, int x, int y,
                int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam = nullptr);
  BOOL DestroyWindow();
  HWND GetSafeHwnd() const { return m_hWnd; }

  HWND m_hWnd = nullptr;
};
