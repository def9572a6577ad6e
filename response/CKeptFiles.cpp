#include "response/CKeptFiles.h"

#include "platform/SameFile.h"
#include "platform/SteadyClock.h"
#include "platform/WinApi.h"

#include <cstddef>
#include <utility>

CKeptFiles::CKeptFiles(HWND timerWindow) : m_timerWindow(timerWindow) {}

CKeptFiles::~CKeptFiles() {
  CloseAll();
  if (m_timer != 0) KillTimer(m_timerWindow, reinterpret_cast<UINT_PTR>(this));
}

HANDLE CKeptFiles::Take(const CString& path) {
  if (m_files.empty()) return INVALID_HANDLE_VALUE;
  CloseIdle(SteadyMs());
  for (size_t k = 0; k < m_files.size(); ++k) {
    if (m_files[k].path != path) continue;
    const HANDLE file = m_files[k].file;
    // The file was opened on path (Give).
    if (!StillSameFile(file) || !SetFilePointerEx(file, 0, nullptr, FILE_BEGIN)) {
      Drop(k);
      return INVALID_HANDLE_VALUE;
    }
    Remove(k);
    return file;
  }
  return INVALID_HANDLE_VALUE;
}

void CKeptFiles::Keep(CString&& path, HANDLE file) {
  const int64_t now = SteadyMs();
  CloseIdle(now);
  bool keep = CanKeepOpenFiles() && m_files.size() < kMaxFiles;
  for (const KeptFile& kept : m_files)
    if (kept.path == path) keep = false;
  if (!keep) {
    CloseHandle(file);
    return;
  }
  m_files.push_back({std::move(path), file, now});
  // A failed SetTimer leaves the closing to the next Take or Give.
  if (m_timer == 0 && m_timerWindow != nullptr)
    m_timer = SetTimer(m_timerWindow, reinterpret_cast<UINT_PTR>(this), static_cast<UINT>(kIdleMs),
                       &CKeptFiles::OnIdleTimer);
}

BOOL CKeptFiles::CloseAll() {
  const BOOL closed = m_files.empty() ? FALSE : TRUE;
  while (!m_files.empty()) Drop(m_files.size() - 1);
  return closed;
}

void CKeptFiles::CloseIdle(int64_t nowMs) {
  for (size_t k = 0; k < m_files.size();) {
    if (nowMs - m_files[k].lastUseMs >= kIdleMs)
      Drop(k);
    else
      ++k;
  }
}

void CKeptFiles::Remove(size_t index) { m_files.erase(m_files.begin() + static_cast<std::ptrdiff_t>(index)); }

void CKeptFiles::Drop(size_t index) {
  CloseHandle(m_files[index].file);
  Remove(index);
}

void CALLBACK CKeptFiles::OnIdleTimer(HWND, UINT, UINT_PTR id, DWORD) {
  CKeptFiles& table = *reinterpret_cast<CKeptFiles*>(id);
  table.CloseIdle(SteadyMs());
  if (!table.m_files.empty()) return;
  KillTimer(table.m_timerWindow, id);
  table.m_timer = 0;
}
