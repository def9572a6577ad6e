// The framework's root class and the little run-time class information the
// system uses: a class name, its base, and creation by name where a class
// offers it.
#pragma once

#include "platform/WinTypes.h"

class CObject;

struct CRuntimeClass {
  const char* m_lpszClassName;
  const CRuntimeClass* m_pBaseClass;
  // Null for classes that cannot be created from their class information.
  CObject* (*m_pfnCreateObject)();

  // A new object of the class, or null when the class has no creation.
  CObject* CreateObject() const;
  BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
  // The registered class of that name, or null. Only classes that registered
  // themselves with a CRuntimeClassRegistration are found.
  static const CRuntimeClass* FromName(const char* name);
};

// Makes a class findable by name; one static instance per class that has
// creation by name.
struct CRuntimeClassRegistration {
  explicit CRuntimeClassRegistration(const CRuntimeClass* cls);
};

class CObject {
 public:
  static const CRuntimeClass classCObject;

  virtual const CRuntimeClass* GetRuntimeClass() const;
  virtual ~CObject();
  // The serialisation hook; nothing in the system stores objects.
  virtual void Serialize();

  BOOL IsKindOf(const CRuntimeClass* pClass) const;

 protected:
  CObject() = default;

 public:
  CObject(const CObject&) = delete;
  CObject& operator=(const CObject&) = delete;
};
