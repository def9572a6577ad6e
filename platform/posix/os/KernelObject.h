// What a HANDLE stands for in the POSIX backend: a heap object of the backend
// that CloseHandle deletes. Files and processes derive from it.
#pragma once

#include "platform/WinTypes.h"

struct KernelObject {
  virtual ~KernelObject() = default;
};

// The handle's object when it is one of type T, else null.
template <typename T>
T* HandleAs(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  return dynamic_cast<T*>(static_cast<KernelObject*>(h));
}

inline HANDLE ToHandle(KernelObject* object) { return static_cast<HANDLE>(object); }

// The calling thread's last error (GetLastError), set by the backend's calls.
void SetLastError(DWORD code);
