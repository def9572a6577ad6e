#!/usr/bin/env python3
"""velmar.exe loads on Windows XP SP3: every DLL and function its import
table names is one that XP's own system DLLs export, and its header asks for
no newer Windows than XP (5.1). Read with objdump -p, without Wine."""
import os
import re
import subprocess
import unittest

OBJDUMP = os.environ.get("OBJDUMP", "i686-w64-mingw32-objdump")
VELMAR_EXE = os.environ.get("VELMAR_EXE", "")


def names(text):
    return frozenset(text.split())


# What the system DLLs of Windows XP SP3 (32-bit) export, as far as this
# program imports it today or plainly might: its own calls, those of the
# run-time library linked into it, and those its sockets could grow into.
# Calls that came with Vista or later (GetTickCount64, the SRW locks and
# condition variables, InitOnce*, Fls*, RegGetValueW, inet_pton/inet_ntop,
# WSAPoll, the run-time library's *_s functions) are left out on purpose.
XP_EXPORTS = {
    "kernel32.dll": names("""
        AddVectoredExceptionHandler CloseHandle CreateDirectoryW CreateEventA CreateEventW CreateFileW
        CreateProcessW CreateSemaphoreA CreateSemaphoreW CreateThread DeleteCriticalSection DeleteFileW
        DuplicateHandle EnterCriticalSection ExitProcess ExitThread ExpandEnvironmentStringsW
        FileTimeToLocalFileTime FileTimeToSystemTime FindClose FindFirstFileW FindNextFileW FormatMessageA
        FormatMessageW FreeLibrary GetCommandLineA GetCommandLineW GetCurrentDirectoryW GetCurrentProcess
        GetCurrentProcessId GetCurrentThread GetCurrentThreadId GetEnvironmentVariableW GetExitCodeProcess
        GetFileAttributesExW GetFileAttributesW GetFileSize GetFileSizeEx GetFileTime GetFullPathNameW
        GetHandleInformation GetLastError GetLocalTime GetModuleFileNameA GetModuleFileNameW GetModuleHandleA
        GetModuleHandleW GetPrivateProfileStringW GetProcAddress GetProcessAffinityMask GetProcessHeap GetStartupInfoA
        GetStartupInfoW GetStdHandle
        GetSystemInfo GetSystemTime GetSystemTimeAsFileTime GetTempPathW GetThreadContext GetThreadPriority
        GetTickCount GetTimeZoneInformation GetVersionExW HeapAlloc HeapFree HeapReAlloc
        InitializeCriticalSection InitializeCriticalSectionAndSpinCount InterlockedCompareExchange
        InterlockedDecrement InterlockedExchange InterlockedIncrement IsDBCSLeadByteEx IsDebuggerPresent
        IsWow64Process LeaveCriticalSection LoadLibraryA LoadLibraryExW LoadLibraryW LocalFree MoveFileExW
        MultiByteToWideChar OpenProcess OutputDebugStringA OutputDebugStringW QueryPerformanceCounter
        QueryPerformanceFrequency RaiseException ReadFile ReleaseSemaphore RemoveDirectoryW RemoveVectoredExceptionHandler
        ResetEvent ResumeThread SetEvent SetFileAttributesW SetFilePointer SetFilePointerEx SetLastError SetProcessAffinityMask
        SetThreadContext SetThreadPriority SetUnhandledExceptionFilter Sleep SuspendThread
        SystemTimeToFileTime TerminateProcess TlsAlloc TlsFree TlsGetValue TlsSetValue TryEnterCriticalSection
        UnhandledExceptionFilter VirtualAlloc VirtualFree VirtualProtect VirtualQuery WaitForMultipleObjects
        WaitForSingleObject WideCharToMultiByte WriteFile lstrlenW
    """),
    "user32.dll": names("""
        CharLowerBuffW CharLowerW CharUpperBuffW CreateWindowExW DefWindowProcW DestroyWindow DispatchMessageW EnumWindows FindWindowW GetClassInfoW
        GetMessageW GetWindowLongW GetWindowThreadProcessId IsWindow KillTimer LoadIconW LoadStringW
        MessageBoxIndirectW MessageBoxW MsgWaitForMultipleObjects PeekMessageW PostMessageW PostQuitMessage
        PostThreadMessageW RegisterClassExW RegisterClassW SendMessageW SetTimer SetWindowLongW
        TranslateMessage UnregisterClassW
    """),
    "advapi32.dll": names("""
        RegCloseKey RegEnumKeyExW RegEnumValueW RegOpenKeyExW RegOpenKeyW RegQueryInfoKeyW RegQueryValueExW
    """),
    "msvcrt.dll": names("""
        ___lc_codepage_func ___mb_cur_max_func __dllonexit __getmainargs __mb_cur_max __p__acmdln __p__commode
        __p__environ __p__fmode __p__wcmdln __set_app_type __setusermatherr __wgetmainargs __winitenv
        _XcptFilter _amsg_exit _beginthreadex _cexit _close _endthreadex _errno _exit _gmtime64 _initterm
        _iob _localtime64 _lock _mkgmtime64 _mktime64 _onexit _read _setjmp3 _snprintf _snwprintf _strdup
        _time64 _ultoa _unlock _vsnprintf _vsnwprintf _wcsicmp _wcsnicmp _wfopen _wtoi abort atoi calloc
        exit fclose fflush fgetwc fgets fopen fprintf fputc fputs free fwrite getenv gmtime islower isspace isupper iswctype
        localeconv localtime longjmp malloc memchr memcmp memcpy memmove memset mktime printf puts qsort
        realloc setlocale signal sprintf strchr strcmp strerror strlen strncmp strtol strtoul swscanf time
        towlower ungetwc vfprintf wcschr wcscmp wcsftime wcslen wcsncmp wcsrchr wcstol wcstoul
    """),
    "shell32.dll": names("""
        SHGetFolderPathW SHGetSpecialFolderPathW
    """),
    "wsock32.dll": names("""
        WSAAsyncSelect WSACancelAsyncRequest WSACleanup WSAGetLastError WSASetLastError WSAStartup
        __WSAFDIsSet accept bind closesocket connect gethostbyname gethostname getpeername getsockname
        getsockopt htonl htons inet_addr inet_ntoa ioctlsocket listen ntohl ntohs recv recvfrom select send
        sendto setsockopt shutdown socket
    """),
    "version.dll": names("""
        GetFileVersionInfoSizeW GetFileVersionInfoW VerQueryValueW
    """),
    "ws2_32.dll": names("""
        FreeAddrInfoW GetAddrInfoW GetNameInfoW WSAAddressToStringW WSAAsyncSelect WSACleanup WSAGetLastError
        WSAIoctl WSASetLastError WSASocketW WSAStartup WSAStringToAddressW __WSAFDIsSet accept bind
        closesocket connect freeaddrinfo getaddrinfo getnameinfo getpeername getsockname getsockopt htonl
        htons inet_addr inet_ntoa ioctlsocket listen ntohl ntohs recv select send setsockopt shutdown socket
    """),
}

IMPORT = re.compile(r"^\s+[0-9a-f]+\s+(\d+)\s+(\S+)\s*$")
ORDINAL = re.compile(r"^\s+[0-9a-f]+\s+<none>\s+([0-9a-f]+)\s*$")


def read_headers(path):
    """({dll: [functions]}, {header field: value}) from objdump -p."""
    out = subprocess.run([OBJDUMP, "-p", path], stdout=subprocess.PIPE, check=True, timeout=60).stdout.decode()
    imports, fields, dll = {}, {}, None
    for line in out.splitlines():
        if line.startswith("\tDLL Name: "):
            dll = line.split(": ", 1)[1].strip().lower()
            imports.setdefault(dll, [])
        elif dll is not None and (match := IMPORT.match(line)):
            imports[dll].append(match.group(2))
        elif dll is not None and (match := ORDINAL.match(line)):
            imports[dll].append("#" + match.group(1))
        elif dll is None and (match := re.match(r"^(\w+)\s+(\S+)", line)):
            fields.setdefault(match.group(1), match.group(2))
    return imports, fields


class XpImports(unittest.TestCase):
    def test_every_import_is_exported_by_windows_xp(self):
        imports, _ = read_headers(VELMAR_EXE)
        self.assertIn("kernel32.dll", imports, "objdump's import table was not read")
        missing = []
        for dll, functions in sorted(imports.items()):
            known = XP_EXPORTS.get(dll)
            if known is None:
                missing.append(f"{dll} (not a DLL this program may take from XP)")
                continue
            missing += [f"{dll}!{name}" for name in functions if name not in known]
        self.assertEqual(missing, [], "imports Windows XP SP3 does not have")

    def test_the_header_asks_for_no_windows_newer_than_xp(self):
        _, fields = read_headers(VELMAR_EXE)
        for field in ("OSystem", "Subsystem"):
            version = (int(fields[f"Major{field}Version"]), int(fields[f"Minor{field}Version"]))
            self.assertLessEqual(version, (5, 1), field)


if __name__ == "__main__":
    if not VELMAR_EXE:
        raise SystemExit("VELMAR_EXE not set (run through CTest in the Windows build)")
    unittest.main()
