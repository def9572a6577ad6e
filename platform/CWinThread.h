// The framework's thread object and worker-thread start. A worker thread's
// object deletes itself when the thread ends; callers must not keep it.
#pragma once

#include "platform/CObject.h"

class CWnd;

typedef UINT (*AFX_THREADPROC)(LPVOID);

class CWinThread : public CObject {
 public:
  CWnd* m_pMainWnd = nullptr;
  // Worker threads: the thread function and its parameter.
  AFX_THREADPROC m_pfnThreadProc = nullptr;
  LPVOID m_pThreadParams = nullptr;
};

// Starts pfnThreadProc(pParam) on a new thread; null when it cannot be started.
CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority = THREAD_PRIORITY_NORMAL,
                           UINT nStackSize = 0, DWORD dwCreateFlags = 0, void* lpSecurityAttrs = nullptr);
