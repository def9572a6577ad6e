#include "platform/CWinThread.h"

#include "platform/WinTypes.h"

#include <process.h>

namespace {

// The run-time library's own thread start, so that its per-thread state is
// set up and freed with the thread.
unsigned __stdcall RunThread(void* param) {
  auto* thread = static_cast<CWinThread*>(param);
  thread->m_pfnThreadProc(thread->m_pThreadParams);
  // The object is the thread's own: it goes when the thread function returns.
  delete thread;
  return 0;
}

}  // namespace

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int, UINT nStackSize, DWORD, void*) {
  auto* thread = new CWinThread();
  thread->m_pfnThreadProc = pfnThreadProc;
  thread->m_pThreadParams = pParam;
  uintptr_t handle = _beginthreadex(nullptr, nStackSize, RunThread, thread, 0, nullptr);
  if (handle == 0) {
    delete thread;
    return nullptr;
  }
  // Nobody waits on the thread by its handle.
  CloseHandle(reinterpret_cast<HANDLE>(handle));
  return thread;
}
