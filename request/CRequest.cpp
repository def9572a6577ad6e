#include "request/CRequest.h"

#include <new>

const CRuntimeClass CRequest::classCRequest = {"CRequest", &CObject::classCObject, &CRequest::CreateObject};

namespace {
const CRuntimeClassRegistration registerCRequest(&CRequest::classCRequest);
}

const CRuntimeClass* CRequest::GetRuntimeClass() const { return &classCRequest; }

// Null when memory runs out, so that the connection can refuse the request
// instead of failing outright.
CObject* CRequest::CreateObject() { return new (std::nothrow) CRequest; }

CRequest::CRequest() = default;

CRequest::~CRequest() = default;

LONG CRequest::Release() {
  LONG refs = --m_refs;
  if (refs == 0) delete this;
  return refs;
}

CString CRequest::LookupHeader(LPCWSTR name) const {
  ReceivedText value;
  if (!m_headers.FindFolded(name, value)) return CString();
  return CString(Widened(value));
}
