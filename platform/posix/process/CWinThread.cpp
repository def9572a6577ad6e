#include "platform/CWinThread.h"

#include <thread>

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int, UINT, DWORD, void*) {
  auto* thread = new CWinThread();
  thread->m_pfnThreadProc = pfnThreadProc;
  thread->m_pThreadParams = pParam;
  try {
    // The object is the thread's own: it goes when the thread function returns.
    std::thread([thread] {
      thread->m_pfnThreadProc(thread->m_pThreadParams);
      delete thread;
    }).detach();
  } catch (...) {
    delete thread;
    return nullptr;
  }
  return thread;
}
