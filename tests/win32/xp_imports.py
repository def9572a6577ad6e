#!/usr/bin/env python3
"""velmar.exe loads on Windows XP SP3: every DLL and function its import
table names is one that XP's own system DLLs export, and its header asks for
no newer Windows than XP (5.1). Read with objdump -p, without Wine.
msvcrt.dll's imports are checked against the list of what XP's copy
exports; every other import against the minimum client Microsoft documents
for it."""
import os
import re
import subprocess
import unittest

OBJDUMP = os.environ.get("OBJDUMP", "i686-w64-mingw32-objdump")
VELMAR_EXE = os.environ.get("VELMAR_EXE", "")


HERE = os.path.dirname(os.path.abspath(__file__))
# What XP's msvcrt.dll exports, one name a line (see the file's own heading).
MSVCRT_EXPORTS = os.path.join(HERE, "xp-msvcrt-exports.txt")

# Windows versions in the order they came, as the "Minimum supported client"
# line of Microsoft Learn's page of each function names them.
VERSIONS = ["2000", "XP", "XP SP2", "XP SP3", "Vista", "7", "8", "10"]
TARGET = "XP SP3"


def names(text):
    return frozenset(text.split())


# The minimum client that Microsoft documents for every function the program
# imports from a system DLL other than msvcrt.dll, by DLL and version. A new
# import fails the test until its page has been read and the function entered
# here. The Winsock pages list "Windows 8.1, Windows Vista [desktop apps | UWP
# apps]", which dates their UWP use; each of the functions below is a Windows
# Sockets 2 call that ws2_32.dll has had since Windows 2000, and is entered
# with that version.
MINIMUM_CLIENT = {
    "kernel32.dll": {
        "2000": names("""
            CloseHandle FileTimeToSystemTime GetFileTime GetStdHandle GetSystemTime GetSystemTimeAsFileTime GetTickCount
            GetTimeZoneInformation IsDBCSLeadByteEx MultiByteToWideChar WideCharToMultiByte
        """),
        "XP": names("""
            AssignProcessToJobObject CreateDirectoryW CreateFileMappingW CreateFileW CreateJobObjectW
            CreateProcessW CreateSemaphoreW DeleteCriticalSection DeleteFileW EnterCriticalSection
            ExpandEnvironmentStringsW FindClose FindFirstFileW FindNextFileW FormatMessageW FreeLibrary
            GetCommandLineW GetCurrentProcess GetCurrentProcessId GetCurrentThreadId GetEnvironmentVariableW
            GetExitCodeProcess GetFileAttributesW GetFileInformationByHandle GetFileSizeEx GetFileType
            GetFullPathNameW GetLastError GetModuleFileNameW GetModuleHandleA GetModuleHandleW GetProcAddress
            GetStartupInfoW GetTempPathW InitializeCriticalSection LeaveCriticalSection LoadLibraryA
            LoadLibraryW MapViewOfFile MoveFileExW OpenProcess ReadFile ReleaseSemaphore ResumeThread
            SetInformationJobObject
            RemoveDirectoryW SetEnvironmentVariableW SetFileAttributesW SetFilePointerEx SetLastError
            SetUnhandledExceptionFilter Sleep TlsAlloc TlsFree TlsGetValue TlsSetValue UnmapViewOfFile VirtualAlloc VirtualFree
            VirtualProtect VirtualQuery
            WaitForSingleObject WriteFile
        """),
        "Vista": names("GetTickCount64 InitializeSRWLock InitOnceExecuteOnce InitializeConditionVariable"),
    },
    "user32.dll": {
        "2000": names("""
            CharLowerBuffW CreateWindowExW DefWindowProcW DestroyWindow DispatchMessageW GetClassInfoW GetMessageW
            GetWindowLongW KillTimer LoadStringW MessageBoxIndirectW MessageBoxW PeekMessageW PostMessageW
            RegisterClassW SetTimer SetWindowLongW
        """),
        "Vista": names("SetProcessDPIAware"),
    },
    "advapi32.dll": {"2000": names("RegCloseKey RegOpenKeyExW RegQueryValueExW"), "Vista": names("RegGetValueW")},
    "shell32.dll": {"XP": names("SHGetFolderPathW")},
    "version.dll": {"2000": names("GetFileVersionInfoSizeW GetFileVersionInfoW VerQueryValueW")},
    "ws2_32.dll": {
        "2000": names("""
            WSAAddressToStringW WSAAsyncSelect WSAGetLastError WSASetLastError WSAStartup WSAStringToAddressW
            accept bind closesocket getpeername getsockname htonl htons inet_addr inet_ntoa ioctlsocket listen
            ntohs recv select send setsockopt shutdown socket
        """),
        "Vista": names("inet_pton inet_ntop WSAPoll"),
    },
    # GetExtendedTcpTable: "Windows Vista, Windows XP with SP2".
    "iphlpapi.dll": {"XP SP2": names("GetExtendedTcpTable")},
}


def read_msvcrt_exports(path=MSVCRT_EXPORTS):
    with open(path, encoding="utf-8") as listing:
        return frozenset(line.strip() for line in listing if line.strip() and not line.startswith("#"))


def import_faults(imports, msvcrt_exports):
    """The imports that Windows XP SP3 lacks, or whose minimum client is not
    in the table, each named dll!function with the reason."""
    faults = []
    for dll, functions in sorted(imports.items()):
        if dll == "msvcrt.dll":
            faults += [f"{dll}!{name} (not exported by XP's msvcrt.dll)" for name in functions
                       if name not in msvcrt_exports]
            continue
        table = MINIMUM_CLIENT.get(dll)
        if table is None:
            faults.append(f"{dll} (no minimum clients entered for this DLL)")
            continue
        for name in functions:
            version = next((v for v, known in table.items() if name in known), None)
            if version is None:
                faults.append(f"{dll}!{name} (minimum client not entered)")
            elif VERSIONS.index(version) > VERSIONS.index(TARGET):
                faults.append(f"{dll}!{name} (needs Windows {version})")
    return faults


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
        self.assertIn("msvcrt.dll", imports, "objdump's import table was not read")
        self.assertEqual(import_faults(imports, read_msvcrt_exports()), [], "imports Windows XP SP3 does not have")

    def test_the_check_names_what_xp_lacks(self):
        exports = read_msvcrt_exports()
        self.assertIn("_mktime64", exports)
        self.assertNotIn("_mkgmtime64", exports)
        imports = {"msvcrt.dll": ["_mktime64", "_mkgmtime64"], "kernel32.dll": ["GetTickCount", "GetTickCount64"],
                   "iphlpapi.dll": ["GetExtendedTcpTable"], "dwmapi.dll": ["DwmFlush"]}
        self.assertEqual(import_faults(imports, exports), [
            "dwmapi.dll (no minimum clients entered for this DLL)",
            "kernel32.dll!GetTickCount64 (needs Windows Vista)",
            "msvcrt.dll!_mkgmtime64 (not exported by XP's msvcrt.dll)",
        ])

    def test_the_header_asks_for_no_windows_newer_than_xp(self):
        _, fields = read_headers(VELMAR_EXE)
        for field in ("OSystem", "Subsystem"):
            version = (int(fields[f"Major{field}Version"]), int(fields[f"Minor{field}Version"]))
            self.assertLessEqual(version, (5, 1), field)


if __name__ == "__main__":
    if not VELMAR_EXE:
        raise SystemExit("VELMAR_EXE not set (run through CTest in the Windows build)")
    unittest.main()
