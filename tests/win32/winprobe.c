/* What the end-to-end tests ask of the Windows side, from a Windows program
   of its own in the same Wine session:
     winprobe windows CLASS           one line per top-level window of CLASS
     winprobe box TITLE TIMEOUT_MS    waits for a message box titled TITLE,
                                      describes it and presses its OK button
     winprobe run COMMAND_LINE        starts COMMAND_LINE exactly as given,
                                      waits for it and exits with its status
     winprobe manifest PROGRAM        writes the application manifest that
                                      Windows reads from PROGRAM, as stored
     winprobe unlink-key SUBKEY       removes the registry link HKLM\SUBKEY of
                                      the 64-bit view (not what it links to)
   Lines are UTF-8 on standard output. */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static void Print(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
  char* bytes = malloc((size_t)size);
  WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, size, NULL, NULL);
  fputs(bytes, stdout);
  fflush(stdout);
  free(bytes);
}

/* A window's text, its line breaks written as \n so that one line holds it. */
static void PrintQuoted(const wchar_t* label, HWND window) {
  wchar_t text[1024], escaped[2100], line[2200];
  GetWindowTextW(window, text, 1024);
  size_t at = 0;
  for (const wchar_t* p = text; *p != 0 && at < 2090; ++p) {
    if (*p == L'\n') {
      escaped[at++] = L'\\';
      escaped[at++] = L'n';
    } else if (*p != L'\r') {
      escaped[at++] = *p;
    }
  }
  escaped[at] = 0;
  swprintf(line, 2200, L"%ls=%ls\n", label, escaped);
  Print(line);
}

struct Search {
  const wchar_t* className;
  int found;
};

static BOOL CALLBACK ListWindow(HWND window, LPARAM context) {
  struct Search* search = (struct Search*)context;
  wchar_t name[256], line[512];
  GetClassNameW(window, name, 256);
  if (_wcsicmp(name, search->className) != 0) return TRUE;
  ++search->found;
  RECT box;
  GetWindowRect(window, &box);
  wchar_t title[256];
  GetWindowTextW(window, title, 256);
  swprintf(line, 512, L"window class=%ls visible=%d style=%08lx exstyle=%08lx width=%ld height=%ld owner=%d title=%ls\n",
           name, IsWindowVisible(window) ? 1 : 0, (unsigned long)GetWindowLongW(window, GWL_STYLE),
           (unsigned long)GetWindowLongW(window, GWL_EXSTYLE), (long)(box.right - box.left),
           (long)(box.bottom - box.top), GetWindow(window, GW_OWNER) != NULL ? 1 : 0, title);
  Print(line);
  return TRUE;
}

static int ListWindows(const wchar_t* className) {
  struct Search search = {className, 0};
  EnumWindows(ListWindow, (LPARAM)&search);
  wchar_t line[64];
  swprintf(line, 64, L"count=%d\n", search.found);
  Print(line);
  return 0;
}

struct Box {
  int buttons;
  HWND ok;
};

static BOOL CALLBACK DescribeChild(HWND child, LPARAM context) {
  struct Box* box = (struct Box*)context;
  wchar_t name[64], line[256];
  GetClassNameW(child, name, 64);
  LONG style = GetWindowLongW(child, GWL_STYLE);
  if (_wcsicmp(name, L"Button") == 0 && (style & WS_VISIBLE)) {
    ++box->buttons;
    PrintQuoted(L"button", child);
    if (GetDlgCtrlID(child) == IDOK) box->ok = child;
  } else if (_wcsicmp(name, L"Static") == 0 && (style & SS_TYPEMASK) == SS_ICON) {
    HICON icon = (HICON)SendMessageW(child, STM_GETICON, 0, 0);
    swprintf(line, 256, L"icon=%d\n", icon != NULL ? 1 : 0);
    Print(line);
  } else if (_wcsicmp(name, L"Static") == 0) {
    PrintQuoted(L"text", child);
  }
  return TRUE;
}

static int PressBox(const wchar_t* title, int timeoutMs) {
  HWND window = NULL;
  for (int waited = 0; window == NULL && waited <= timeoutMs; waited += 50) {
    window = FindWindowW(L"#32770", title);
    if (window == NULL) Sleep(50);
  }
  if (window == NULL) {
    Print(L"no box\n");
    return 2;
  }
  /* The box fills in its controls while it starts; give it that moment. */
  Sleep(200);
  wchar_t line[128];
  PrintQuoted(L"title", window);
  /* The help context is not visible from another process under Wine; the
     unit tests check it inside the process that shows the box. */
  swprintf(line, 128, L"owner=%d\nvisible=%d\n", GetWindow(window, GW_OWNER) != NULL ? 1 : 0,
           IsWindowVisible(window) ? 1 : 0);
  Print(line);
  struct Box box = {0, NULL};
  EnumChildWindows(window, DescribeChild, (LPARAM)&box);
  swprintf(line, 128, L"buttons=%d\n", box.buttons);
  Print(line);
  if (box.ok == NULL) return 3;
  PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)box.ok);
  for (int waited = 0; IsWindow(window) && waited < 5000; waited += 50) Sleep(50);
  Print(IsWindow(window) ? L"still open\n" : L"pressed\n");
  return IsWindow(window) ? 4 : 0;
}

static int Run(const wchar_t* commandLine) {
  size_t length = wcslen(commandLine);
  wchar_t* line = malloc((length + 1) * sizeof(wchar_t));
  memcpy(line, commandLine, (length + 1) * sizeof(wchar_t));
  STARTUPINFOW startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) {
    Print(L"cannot start\n");
    return 2;
  }
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  free(line);
  wchar_t text[64];
  swprintf(text, 64, L"status=%lu\n", (unsigned long)status);
  Print(text);
  return 0;
}

static int PrintManifest(const wchar_t* program) {
  HMODULE module = LoadLibraryExW(program, NULL, LOAD_LIBRARY_AS_DATAFILE);
  if (module == NULL) {
    Print(L"cannot load\n");
    return 2;
  }
  /* The one Windows takes for a program: number 1 of type RT_MANIFEST. */
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  if (found == NULL) {
    Print(L"no manifest\n");
    FreeLibrary(module);
    return 3;
  }
  DWORD size = SizeofResource(module, found);
  const void* bytes = LockResource(LoadResource(module, found));
  _setmode(_fileno(stdout), _O_BINARY);
  fwrite(bytes, 1, size, stdout);
  fflush(stdout);
  FreeLibrary(module);
  return 0;
}

/* Wine makes some keys of the 32-bit view links to the 64-bit view's. A
   link opened as itself (REG_OPTION_OPEN_LINK) goes with NtDeleteKey; every
   other way of deleting follows it to its target. */
static int UnlinkKey(const wchar_t* subkey) {
  typedef LONG(WINAPI * DeleteKeyCall)(HANDLE);
  DeleteKeyCall deleteKey = (DeleteKeyCall)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey");
  HKEY key;
  if (deleteKey == NULL ||
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey, REG_OPTION_OPEN_LINK, DELETE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
    return 2;
  LONG status = deleteKey(key);
  RegCloseKey(key);
  return status == 0 ? 0 : 3;
}

/* The path with each name in its 8.3 short form, as `dir /x` shows it. */
static int PrintShortPath(const wchar_t* path) {
  wchar_t out[MAX_PATH];
  DWORD n = GetShortPathNameW(path, out, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  Print(out);
  Print(L"\n");
  return 0;
}

/* An editor's save of NEW over OLD, keeping the old file as BACKUP: by
   ReplaceFileW, or by renaming the old file aside and the new one into its
   place. */
static int Save(const wchar_t* how, const wchar_t* from, const wchar_t* to, const wchar_t* backup) {
  wchar_t text[64];
  BOOL ok = FALSE;
  if (wcscmp(how, L"replace-file") == 0)
    ok = ReplaceFileW(to, from, backup, 0, NULL, NULL);
  else if (wcscmp(how, L"rename-aside") == 0)
    ok = MoveFileExW(to, backup, 0) && MoveFileExW(from, to, 0);
  else if (wcscmp(how, L"rename-over") == 0)
    ok = MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING);
  swprintf(text, 64, ok ? L"saved\n" : L"error=%lu\n", (unsigned long)GetLastError());
  Print(text);
  return ok ? 0 : 3;
}

/* Ends the process as Task Manager's End task does. */
static int Kill(DWORD id) {
  HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
  BOOL ok = process != NULL && TerminateProcess(process, 1);
  if (process != NULL) CloseHandle(process);
  return ok ? 0 : 2;
}

/* "alive" or "gone", waiting up to timeout_ms for the process to end. */
static int Alive(DWORD id, DWORD timeoutMs) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
  BOOL alive = process != NULL && WaitForSingleObject(process, timeoutMs) == WAIT_TIMEOUT;
  if (process != NULL) CloseHandle(process);
  Print(alive ? L"alive\n" : L"gone\n");
  return 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && wcscmp(argv[1], L"windows") == 0) return ListWindows(argv[2]);
  if (argc == 4 && wcscmp(argv[1], L"box") == 0) return PressBox(argv[2], _wtoi(argv[3]));
  if (argc == 3 && wcscmp(argv[1], L"run") == 0) return Run(argv[2]);
  if (argc == 3 && wcscmp(argv[1], L"manifest") == 0) return PrintManifest(argv[2]);
  if (argc == 3 && wcscmp(argv[1], L"unlink-key") == 0) return UnlinkKey(argv[2]);
  if (argc == 3 && wcscmp(argv[1], L"short") == 0) return PrintShortPath(argv[2]);
  if (argc == 3 && wcscmp(argv[1], L"kill") == 0) return Kill((DWORD)_wtoi(argv[2]));
  if (argc == 4 && wcscmp(argv[1], L"alive") == 0) return Alive((DWORD)_wtoi(argv[2]), (DWORD)_wtoi(argv[3]));
  if (argc == 6 && wcscmp(argv[1], L"save") == 0) return Save(argv[2], argv[3], argv[4], argv[5]);
  Print(L"usage: winprobe windows CLASS | box TITLE TIMEOUT_MS | run COMMAND_LINE | manifest PROGRAM | unlink-key SUBKEY"
        L" | short PATH | save replace-file|rename-aside|rename-over NEW OLD BACKUP | kill PID | alive PID TIMEOUT_MS\n");
  return 1;
}
