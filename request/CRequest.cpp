#include "request/CRequest.h"

const CRuntimeClass CRequest::classCRequest = {"CRequest", &CObject::classCObject};

const CRuntimeClass* CRequest::GetRuntimeClass() const { return &classCRequest; }

CRequest::CRequest() = default;

CRequest::~CRequest() = default;

CString CRequest::LookupHeader(LPCWSTR name) const {
  ReceivedText value;
  if (!m_headers.FindFolded(name, value)) return CString();
  return CString(Widened(value));
}
