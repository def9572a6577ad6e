#include "platform/CObject.h"

#include <cstring>
#include <vector>

namespace {
// Classes register from static constructors; a function-local list avoids any
// order-of-initialisation question between translation units.
std::vector<const CRuntimeClass*>& Registered() {
  static std::vector<const CRuntimeClass*> classes;
  return classes;
}
}  // namespace

const CRuntimeClass CObject::classCObject = {"CObject", nullptr, nullptr};

CObject* CRuntimeClass::CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
  for (const CRuntimeClass* c = this; c != nullptr; c = c->m_pBaseClass)
    if (c == pBaseClass) return TRUE;
  return FALSE;
}

const CRuntimeClass* CRuntimeClass::FromName(const char* name) {
  for (const CRuntimeClass* c : Registered())
    if (std::strcmp(c->m_lpszClassName, name) == 0) return c;
  return nullptr;
}

CRuntimeClassRegistration::CRuntimeClassRegistration(const CRuntimeClass* cls) { Registered().push_back(cls); }

const CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }
CObject::~CObject() = default;
void CObject::Serialize() {}
BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const { return GetRuntimeClass()->IsDerivedFrom(pClass); }
