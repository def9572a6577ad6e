/* A stand-in for a browser that hands the page to another process and ends
   at once, as iexplore.exe does on Windows 10 and 11. Started with a URL, it
   writes its command line to commandline.txt beside itself, starts a copy of
   itself as the child and ends with status 0. The child waits 2 s, requests
   the URL from 127.0.0.1 and follows one redirect, 3 s later asks for the
   redirect's target again, writes each answer's status line and body length
   to child.txt, stays 3 s more, writes "done" there and ends 1 s later. Every
   wait is bounded. */
#include <winsock2.h>
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static void Beside(const wchar_t* name, wchar_t* path, DWORD room) {
  DWORD n = GetModuleFileNameW(NULL, path, room);
  while (n > 0 && path[n - 1] != L'\\') --n;
  path[n] = 0;
  wcsncat(path, name, room - n - 1);
}

static void Append(const wchar_t* name, const char* text) {
  wchar_t path[MAX_PATH];
  Beside(name, path, MAX_PATH);
  FILE* file = _wfopen(path, L"ab");
  if (file == NULL) return;
  fputs(text, file);
  fclose(file);
}

/* Writes the file whole under another name first, so a reader never sees half. */
static void WriteWhole(const wchar_t* name, const wchar_t* text) {
  wchar_t path[MAX_PATH], partial[MAX_PATH];
  Beside(name, path, MAX_PATH);
  Beside(L"write.part", partial, MAX_PATH);
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
  char* bytes = malloc((size_t)size);
  WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, size, NULL, NULL);
  HANDLE file = CreateFileW(partial, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  DWORD written = 0;
  WriteFile(file, bytes, (DWORD)(size - 1), &written, NULL);
  CloseHandle(file);
  MoveFileExW(partial, path, MOVEFILE_REPLACE_EXISTING);
  free(bytes);
}

/* GET of an http://HOST:PORT/PATH URL from 127.0.0.1; the answer's status
   line and body length go to child.txt; location receives a Location
   header's value, if any. */
static void Get(const char* url, char* location, size_t room) {
  location[0] = 0;
  const char* hostPart = strstr(url, "://");
  if (hostPart == NULL) return;
  hostPart += 3;
  const char* colon = strchr(hostPart, ':');
  const char* path = strchr(hostPart, '/');
  if (colon == NULL || path == NULL || colon > path) return;
  int port = atoi(colon + 1);
  char request[2048];
  snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: %.*s\r\n\r\n", path, (int)(path - hostPart), hostPart);

  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  DWORD timeout = 20000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char*)&timeout, sizeof timeout);
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_port = htons((u_short)port);
  address.sin_addr.s_addr = inet_addr("127.0.0.1");
  char line[512];
  if (connect(s, (struct sockaddr*)&address, sizeof address) != 0) {
    snprintf(line, sizeof line, "connect failed %d\n", WSAGetLastError());
    Append(L"child.txt", line);
    closesocket(s);
    return;
  }
  send(s, request, (int)strlen(request), 0);
  static char answer[1 << 20];
  int total = 0, n;
  while (total < (int)sizeof answer - 1 && (n = recv(s, answer + total, (int)sizeof answer - 1 - total, 0)) > 0)
    total += n;
  closesocket(s);
  answer[total] = 0;
  char* end = strstr(answer, "\r\n\r\n");
  int body = end != NULL ? total - (int)(end + 4 - answer) : 0;
  char* lineEnd = strstr(answer, "\r\n");
  snprintf(line, sizeof line, "%.*s|%d\n", lineEnd != NULL ? (int)(lineEnd - answer) : total, answer, body);
  Append(L"child.txt", line);
  const char* found = strstr(answer, "\r\nLocation: ");
  if (found != NULL && (end == NULL || found < end)) {
    found += 12;
    const char* stop = strstr(found, "\r\n");
    size_t length = stop != NULL ? (size_t)(stop - found) : strlen(found);
    if (length < room) {
      memcpy(location, found, length);
      location[length] = 0;
    }
  }
}

static int Child(const wchar_t* url) {
  Sleep(2000);
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 1;
  char first[2048], location[2048];
  WideCharToMultiByte(CP_UTF8, 0, url, -1, first, sizeof first, NULL, NULL);
  Get(first, location, sizeof location);
  if (location[0] != 0) {
    char next[2048];
    Get(location, next, sizeof next);
    Sleep(3000);
    Get(location, next, sizeof next);
  }
  WSACleanup();
  Sleep(3000);
  Append(L"child.txt", "done\n");
  Sleep(1000);
  return 0;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR text, int show) {
  (void)instance;
  (void)previous;
  (void)text;
  (void)show;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc == 3 && wcscmp(argv[1], L"--child") == 0) return Child(argv[2]);

  WriteWhole(L"commandline.txt", GetCommandLineW());
  const wchar_t* url = argc > 1 ? argv[argc - 1] : L"";
  wchar_t self[MAX_PATH], line[4096];
  GetModuleFileNameW(NULL, self, MAX_PATH);
  swprintf(line, 4096, L"\"%ls\" --child \"%ls\"", self, url);
  STARTUPINFOW startup = {0};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &process)) return 2;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return 0;
}
