// Warning boxes: the string-table text, the exclamation icon, one OK button,
// the application's name as title and the message's number as help context,
// on the calling thread until OK is pressed.
#include "platform/CWinApp.h"
#include "platform/WinApi.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct SeenBox {
  bool found = false;
  std::wstring text;
  int buttons = 0;
  std::wstring buttonText;
  HICON icon = nullptr;
  DWORD helpId = 0;
  bool owned = true;
  DWORD thread = 0;
};

BOOL CALLBACK LookAtControl(HWND control, LPARAM context) {
  auto* seen = reinterpret_cast<SeenBox*>(context);
  WCHAR name[64] = {}, text[512] = {};
  GetClassNameW(control, name, 64);
  GetWindowTextW(control, text, 512);
  LONG style = GetWindowLongW(control, GWL_STYLE);
  if (_wcsicmp(name, L"Button") == 0 && (style & WS_VISIBLE)) {
    ++seen->buttons;
    seen->buttonText = text;
  } else if (_wcsicmp(name, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
    seen->icon = reinterpret_cast<HICON>(SendMessageW(control, STM_GETICON, 0, 0));
  } else if (_wcsicmp(name, L"Static") == 0 && text[0] != 0) {
    seen->text = text;
  }
  return TRUE;
}

struct BoxWatch {
  const wchar_t* title;
  SeenBox* seen;
};

DWORD WINAPI WatchForBox(LPVOID param) {
  const BoxWatch watch = *static_cast<BoxWatch*>(param);
  delete static_cast<BoxWatch*>(param);
  HWND box = nullptr;
  for (int waited = 0; box == nullptr && waited < 10000; waited += 20) {
    box = FindWindowW(L"#32770", watch.title);
    if (box == nullptr) Sleep(20);
  }
  if (box == nullptr) return 0;
  Sleep(100);
  SeenBox& seen = *watch.seen;
  seen.found = true;
  seen.helpId = GetWindowContextHelpId(box);
  seen.owned = GetWindow(box, GW_OWNER) != nullptr;
  seen.thread = GetWindowThreadProcessId(box, nullptr);
  EnumChildWindows(box, LookAtControl, reinterpret_cast<LPARAM>(&seen));
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return 0;
}

// Waits on another thread for the box titled title, describes it into seen
// and presses OK; the caller waits for the returned thread and closes it.
HANDLE PressOkWhenShown(const wchar_t* title, SeenBox& seen) {
  return CreateThread(nullptr, 0, WatchForBox, new BoxWatch{title, &seen}, 0, nullptr);
}

void Join(HANDLE thread) {
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

TEST(WarningBox, ShowsTheTextWithTheIconAndOneOkButtonUnderTheApplicationsName) {
  CWinApp app(L"Velmar box test");
  SeenBox seen;
  HANDLE presser = PressOkWhenShown(L"Velmar box test", seen);
  int pressed = AfxMessageBox(IDS_NO_BROWSER, MB_OK | MB_ICONEXCLAMATION);
  Join(presser);

  ASSERT_TRUE(seen.found);
  EXPECT_EQ(pressed, IDOK);
  EXPECT_EQ(seen.text, L"Couldn't find IEXPLORE.EXE!");
  EXPECT_EQ(seen.buttons, 1);
  EXPECT_EQ(seen.buttonText, L"OK");
  EXPECT_EQ(seen.icon, LoadIconW(nullptr, IDI_EXCLAMATION));
  EXPECT_EQ(seen.helpId, static_cast<DWORD>(IDS_NO_BROWSER));
  EXPECT_FALSE(seen.owned);
  EXPECT_EQ(seen.thread, GetCurrentThreadId()) << "shown on the thread that failed";
}

TEST(WarningBox, AnExplicitHelpContextReplacesTheMessagesNumber) {
  CWinApp app(L"Velmar help test");
  SeenBox seen;
  HANDLE presser = PressOkWhenShown(L"Velmar help test", seen);
  AfxMessageBox(IDS_NO_SOCKET, MB_OK | MB_ICONEXCLAMATION, 4711);
  Join(presser);
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.text, L"Socket couldn't be initialized!");
  EXPECT_EQ(seen.helpId, 4711u);
}

}  // namespace
