// The operating-system calls the system code makes, declared for POSIX with
// the Windows names, arguments and results (see platform/WinApi.h). The POSIX
// backend implements them with the semantics the system relies on; each note
// says what that is.
#pragma once

#include "platform/posix/WinTypes.h"

#include <cstdint>

// ---- Files --------------------------------------------------------------

// Full path of the running executable (from /proc/self/exe). Returns its length,
// or nSize when it was cut to fit (terminated, as on Windows XP and later).
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// Lexical canonicalisation: absolute against the working folder, '/' and '\'
// both separate in the input and '/' is written, "." and ".." resolved, runs of
// separators folded, letter case and a trailing separator kept, no symlinks
// followed. Returns the length written (terminator not counted), or the size
// needed (terminator counted) when the buffer is too small, or 0 on failure.
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart);

// FILE_ATTRIBUTE_DIRECTORY for folders, FILE_ATTRIBUTE_HIDDEN when the last
// name begins with '.', FILE_ATTRIBUTE_NORMAL for a plain file, and
// INVALID_FILE_ATTRIBUTES when the path cannot be examined.
DWORD GetFileAttributesW(LPCWSTR lpFileName);

// Opens an existing file for reading (the only use the system has); a folder
// cannot be opened. Returns INVALID_HANDLE_VALUE on failure.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, void* lpSecurityAttributes,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// Synchronous read at the handle's current position; *lpNumberOfBytesRead is 0
// at the end of the file. lpOverlapped must be null.
BOOL ReadFile(HANDLE hFile, void* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead, void* lpOverlapped);

// FILE_TYPE_DISK for a file handle (only regular files are ever opened),
// FILE_TYPE_UNKNOWN for anything else.
DWORD GetFileType(HANDLE hFile);

// Low 32 bits of the size; the high 32 bits into *lpFileSizeHigh when given.
DWORD GetFileSize(HANDLE hFile, DWORD* lpFileSizeHigh);

// Times as 100-ns intervals since 1601-01-01 UTC; any pointer may be null.
BOOL GetFileTime(HANDLE hFile, FILETIME* lpCreationTime, FILETIME* lpLastAccessTime, FILETIME* lpLastWriteTime);

// Closes a file, process or thread handle.
BOOL CloseHandle(HANDLE hObject);

// ---- Time ---------------------------------------------------------------

void GetSystemTime(SYSTEMTIME* lpSystemTime);
// The current time as 100-ns intervals since 1601-01-01 UTC, as file times are.
void GetSystemTimeAsFileTime(FILETIME* lpSystemTimeAsFileTime);
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, SYSTEMTIME* lpSystemTime);

struct tm;
// The breakdown of a time value into UTC fields; non-zero (failure) for a
// negative value.
int _gmtime64_s(struct tm* result, const int64_t* time);

// ---- Text ---------------------------------------------------------------

// CP_UTF8 is a strict decoder: invalid bytes, overlong forms, surrogates and
// values past U+10FFFF each become U+FFFD, never an ASCII character. The ANSI
// code pages (CP_ACP, CP_THREAD_ACP) are UTF-8 here. cbMultiByte -1 means the
// text ends at its first 0 byte, which is then converted too. Returns the
// number of 16-bit units written (or needed, when cchWideChar is 0), 0 on
// failure (output room too small).
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar);
// Encodes to UTF-8; a lone surrogate becomes the default character ('?').
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, BOOL* lpUsedDefaultChar);

// Compares with the ASCII letters folded to lower case, nothing else folded.
int _wcsicmp(LPCWSTR a, LPCWSTR b);


// ---- Registry (read-only view, see platform/posix/Registry.h) -------------

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, HKEY* phkResult);
// Null lpValueName or "" is the default value. With lpData null only *lpcbData
// is set (bytes, terminator included); ERROR_MORE_DATA when *lpcbData is too
// small, ERROR_FILE_NOT_FOUND when there is no such value.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData, DWORD* lpcbData);
LONG RegCloseKey(HKEY hKey);

// ---- Processes ----------------------------------------------------------

// With lpApplicationName null the program is the first word of the command line
// under the Windows splitting rules, looked up on PATH when it has no '/'. A
// program that cannot be started is a failure (FALSE), not a child that exits.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, void* lpProcessAttributes,
                    void* lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags, void* lpEnvironment,
                    LPCWSTR lpCurrentDirectory, STARTUPINFOW* lpStartupInfo, PROCESS_INFORMATION* lpProcessInformation);
// Waits for a process handle; WAIT_OBJECT_0 when it has ended.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// STILL_ACTIVE until a wait has seen the process end; then its exit status,
// or 128 plus the number of the signal that ended it, as a shell reports it.
BOOL GetExitCodeProcess(HANDLE hProcess, DWORD* lpExitCode);

// The process id (getpid).
DWORD GetCurrentProcessId();

// The whole command line of this process: on POSIX rebuilt from argv with the
// Windows quoting rules, so that splitting it again gives argv back.
LPWSTR GetCommandLineW();

DWORD GetLastError();

// ---- Windows and messages -----------------------------------------------

ATOM RegisterClassW(const WNDCLASSW* lpWndClass);
BOOL GetClassInfoW(HINSTANCE hInstance, LPCWSTR lpClassName, WNDCLASSW* lpWndClass);
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
BOOL DestroyWindow(HWND hWnd);
BOOL IsWindowVisible(HWND hWnd);
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// May be called from any thread; the message goes to the loop of the thread
// that created the window. WM_QUIT ends that loop with wParam as its result.
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// A timer of the window, called every uElapse milliseconds (10 at least)
// from the loop of the thread that created the window, as Windows calls
// lpTimerFunc when it dispatches the timer's WM_TIMER: with hWnd, WM_TIMER,
// nIDEvent and the tick count. Only this form is supported: a window, a
// nonzero nIDEvent and a function. Setting an id the window has already
// restarts that timer. The window's timers end with KillTimer or
// DestroyWindow, also from inside lpTimerFunc. Returns nIDEvent, 0 on failure.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);

// ---- String table -------------------------------------------------------

// Copies string-table entry uID (res/velmar.rc) into lpBuffer; returns its
// length, 0 when there is no such entry. With cchBufferMax 0, lpBuffer points
// at a pointer that is set to the entry itself (read-only, not terminated).
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);
