/* A stand-in for the browser the launcher starts: it writes the value of
   __COMPAT_LAYER in its environment ("(unset)" without one) to
   compatlayer.txt, its own and its parent's process ids to pids.txt, and
   then its whole command line, both as UTF-8, to commandline.txt beside
   itself, and waits until a file named release appears there; the file's
   first number is its exit status. With FAKEBROWSER_OWN_JOB set it first
   puts itself in a job of its own, as browsers may, and writes whether that
   worked to ownjob.txt. It gives up after two minutes so that a broken test
   cannot leave it behind. */
#include <windows.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <stdlib.h>

static void Beside(const wchar_t* name, wchar_t* path, DWORD room) {
  DWORD n = GetModuleFileNameW(NULL, path, room);
  while (n > 0 && path[n - 1] != L'\\') --n;
  path[n] = 0;
  wcsncat(path, name, room - n - 1);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR text, int show) {
  (void)instance;
  (void)previous;
  (void)text;
  (void)show;
  wchar_t record[MAX_PATH], partial[MAX_PATH], release[MAX_PATH];
  Beside(L"commandline.txt", record, MAX_PATH);
  Beside(L"commandline.part", partial, MAX_PATH);
  Beside(L"release", release, MAX_PATH);

  wchar_t layer[256] = L"(unset)";
  if (GetEnvironmentVariableW(L"__COMPAT_LAYER", layer, 256) == 0) wcscpy(layer, L"(unset)");
  wchar_t layerRecord[MAX_PATH];
  Beside(L"compatlayer.txt", layerRecord, MAX_PATH);
  FILE* layerFile = _wfopen(layerRecord, L"w");
  if (layerFile != NULL) {
    fputws(layer, layerFile);
    fclose(layerFile);
  }

  if (GetEnvironmentVariableW(L"FAKEBROWSER_OWN_JOB", NULL, 0) > 0) {
    HANDLE job = CreateJobObjectW(NULL, NULL);
    BOOL joined = job != NULL && AssignProcessToJobObject(job, GetCurrentProcess());
    wchar_t jobRecord[MAX_PATH];
    Beside(L"ownjob.txt", jobRecord, MAX_PATH);
    FILE* jobFile = _wfopen(jobRecord, L"w");
    if (jobFile != NULL) {
      fprintf(jobFile, joined ? "joined" : "refused %lu", (unsigned long)GetLastError());
      fclose(jobFile);
    }
  }

  DWORD parent = 0;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W process;
  ZeroMemory(&process, sizeof process);
  process.dwSize = sizeof process;
  if (snapshot != INVALID_HANDLE_VALUE && Process32FirstW(snapshot, &process)) {
    do {
      if (process.th32ProcessID == GetCurrentProcessId()) parent = process.th32ParentProcessID;
    } while (Process32NextW(snapshot, &process));
  }
  if (snapshot != INVALID_HANDLE_VALUE) CloseHandle(snapshot);
  wchar_t pidRecord[MAX_PATH];
  Beside(L"pids.txt", pidRecord, MAX_PATH);
  FILE* pidFile = _wfopen(pidRecord, L"w");
  if (pidFile != NULL) {
    fprintf(pidFile, "%lu %lu", (unsigned long)GetCurrentProcessId(), (unsigned long)parent);
    fclose(pidFile);
  }

  const wchar_t* line = GetCommandLineW();
  int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, NULL, 0, NULL, NULL);
  char* bytes = malloc((size_t)size);
  WideCharToMultiByte(CP_UTF8, 0, line, -1, bytes, size, NULL, NULL);
  /* Written whole under another name first, so a reader never sees half. */
  HANDLE file = CreateFileW(partial, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  DWORD written = 0;
  WriteFile(file, bytes, (DWORD)(size - 1), &written, NULL);
  CloseHandle(file);
  MoveFileExW(partial, record, MOVEFILE_REPLACE_EXISTING);
  free(bytes);

  for (int waited = 0; waited < 120000; waited += 50) {
    FILE* done = _wfopen(release, L"r");
    if (done != NULL) {
      int status = 0;
      if (fscanf(done, "%d", &status) != 1) status = 0;
      fclose(done);
      return status;
    }
    Sleep(50);
  }
  return 99;
}
