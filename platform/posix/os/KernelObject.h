// What a HANDLE stands for in the POSIX backend: a heap object of the backend
// that CloseHandle deletes. Files and processes derive from it.
#pragma once

#include "platform/WinTypes.h"

struct KernelObject {
  // What the object is: each derived type names its own (kKind), so that a
  // handle's type is told by one comparison, where the run-time type search
  // cost a file call more than the call's own work.
  enum class Kind { kFile, kProcess, kThread };
  explicit KernelObject(Kind objectKind) : kind(objectKind) {}
  virtual ~KernelObject() = default;

  const Kind kind;
};

// The handle's object when it is one of type T, else null.
template <typename T>
T* HandleAs(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  KernelObject* object = static_cast<KernelObject*>(h);
  return object->kind == T::kKind ? static_cast<T*>(object) : nullptr;
}

inline HANDLE ToHandle(KernelObject* object) { return static_cast<HANDLE>(object); }

// The calling thread's last error (GetLastError), set by the backend's calls.
void SetLastError(DWORD code);
