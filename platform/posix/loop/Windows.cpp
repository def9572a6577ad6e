// Window classes and windows. A window here only has a class, a visibility
// that never changes, and the loop of the thread that made it, which is where
// messages posted to it go.
#include "platform/WinApi.h"
#include "platform/posix/loop/EventLoop.h"
#include "platform/SteadyClock.h"
#include "platform/posix/os/KernelObject.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {
// One SetTimer of a window. The loop's pending callback holds it too, so a
// timer killed (or its window destroyed) while the callback is pending or
// running is only marked ended, and the callback lets it go.
struct WindowTimer {
  HWND window;
  UINT_PTR id;
  UINT elapseMs;
  TIMERPROC proc;
  EventLoop* loop;
  EventLoop::TimerId pending = 0;
  bool ended = false;
};

void End(WindowTimer& timer) {
  timer.ended = true;
  if (timer.pending != 0) timer.loop->CancelTimer(timer.pending);
  timer.pending = 0;
}
}  // namespace

struct HWND__ {
  std::u16string className;
  EventLoop* loop;
  std::vector<std::shared_ptr<WindowTimer>> timers;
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
  return new HWND__{lpClassName, &EventLoop::Current(), {}};
}

BOOL DestroyWindow(HWND hWnd) {
  if (hWnd == nullptr) return FALSE;
  for (const std::shared_ptr<WindowTimer>& timer : hWnd->timers) End(*timer);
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

namespace {
void Arm(const std::shared_ptr<WindowTimer>& timer) {
  timer->pending = timer->loop->AddTimer(static_cast<int>(timer->elapseMs), [timer] {
    timer->pending = 0;
    if (timer->ended) return;
    timer->proc(timer->window, WM_TIMER, timer->id, static_cast<DWORD>(SteadyMs()));
    // The function may have killed its timer or destroyed the window.
    if (!timer->ended) Arm(timer);
  });
}
}  // namespace

// Windows' shortest interval (USER_TIMER_MINIMUM); a shorter one is raised to it.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  if (hWnd == nullptr || nIDEvent == 0 || lpTimerFunc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  KillTimer(hWnd, nIDEvent);
  auto timer = std::make_shared<WindowTimer>(
      WindowTimer{hWnd, nIDEvent, std::clamp<UINT>(uElapse, 10, 0x7FFFFFFF), lpTimerFunc, hWnd->loop});
  hWnd->timers.push_back(timer);
  Arm(timer);
  return nIDEvent;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  if (hWnd == nullptr) return FALSE;
  auto& timers = hWnd->timers;
  auto it = std::find_if(timers.begin(), timers.end(), [uIDEvent](const auto& t) { return t->id == uIDEvent; });
  if (it == timers.end()) return FALSE;
  End(**it);
  timers.erase(it);
  return TRUE;
}
