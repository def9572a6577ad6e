#include "request/CRequest.h"

#include <iterator>
#include <new>
#include <string>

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

const CString& CRequest::LookupHeader(LPCWSTR name) const {
  static const CString kAbsent;
  // The names the server asks for are short enough to be lowered on the
  // stack; only a longer one takes a text of its own.
  WCHAR stack[32];
  CString::Text heap;
  const size_t length = std::char_traits<WCHAR>::length(name);
  WCHAR* lowered = stack;
  if (length > std::size(stack)) {
    heap.resize(length);
    lowered = heap.data();
  }
  for (size_t i = 0; i < length; ++i) lowered[i] = CString::AsciiLower(name[i]);
  const CString* value = m_headers.Find(CString::View(lowered, length));
  return value != nullptr ? *value : kAbsent;
}
