// Window classes and windows. A window here only has a class, a visibility
// that never changes, and the loop of the thread that made it, which is where
// messages posted to it go.
#include "platform/WinApi.h"
#include "platform/posix/loop/EventLoop.h"
#include "platform/posix/os/KernelObject.h"

#include <mutex>
#include <string>
#include <vector>

struct HWND__ {
  std::u16string className;
  EventLoop* loop;
};

namespace {

struct ClassTable {
  std::mutex lock;
  std::vector<WNDCLASSW> classes;
  std::vector<std::u16string> names;  // owns the name each entry points at
};

// The process's window classes, as the system keeps them for a Windows process.
ClassTable& Classes() {
  static ClassTable table;
  return table;
}

bool SameName(const std::u16string& a, LPCWSTR b) { return _wcsicmp(a.c_str(), b) == 0; }

}  // namespace

ATOM RegisterClassW(const WNDCLASSW* lpWndClass) {
  if (lpWndClass == nullptr || lpWndClass->lpszClassName == nullptr || lpWndClass->lpszClassName[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  ClassTable& table = Classes();
  std::lock_guard<std::mutex> guard(table.lock);
  for (const std::u16string& name : table.names)
    if (SameName(name, lpWndClass->lpszClassName)) {
      SetLastError(ERROR_CLASS_ALREADY_EXISTS);
      return 0;
    }
  table.names.emplace_back(lpWndClass->lpszClassName);
  table.classes.push_back(*lpWndClass);
  table.classes.back().lpszClassName = nullptr;
  return static_cast<ATOM>(0xC000 + table.names.size());
}

BOOL GetClassInfoW(HINSTANCE, LPCWSTR lpClassName, WNDCLASSW* lpWndClass) {
  if (lpClassName == nullptr) return FALSE;
  ClassTable& table = Classes();
  std::lock_guard<std::mutex> guard(table.lock);
  for (size_t i = 0; i < table.names.size(); ++i)
    if (SameName(table.names[i], lpClassName)) {
      if (lpWndClass != nullptr) {
        *lpWndClass = table.classes[i];
        lpWndClass->lpszClassName = table.names[i].c_str();
      }
      return TRUE;
    }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return FALSE;
}

HWND CreateWindowExW(DWORD, LPCWSTR lpClassName, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID) {
  if (!GetClassInfoW(nullptr, lpClassName, nullptr)) return nullptr;
  return new HWND__{lpClassName, &EventLoop::Current()};
}

BOOL DestroyWindow(HWND hWnd) {
  if (hWnd == nullptr) return FALSE;
  delete hWnd;
  return TRUE;
}

// The system never shows a window; style bits other than visibility do not matter.
BOOL IsWindowVisible(HWND) { return FALSE; }

LRESULT DefWindowProcW(HWND, UINT, WPARAM, LPARAM) { return 0; }

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (hWnd == nullptr) return FALSE;
  hWnd->loop->Post(hWnd, Msg, wParam, lParam);
  return TRUE;
}
