// One request's record. The parser that reads the request creates it and
// holds its only reference; releasing that reference destroys it.
#pragma once

#include "platform/CByteArray.h"
#include "platform/CObject.h"
#include "platform/CString.h"
#include "request/RequestHeaders.h"

class CRequest : public CObject {
 public:
  static const CRuntimeClass classCRequest;
  const CRuntimeClass* GetRuntimeClass() const override;
  static CObject* CreateObject();

  CRequest();
  ~CRequest() override;

  // Drops one reference; at 0 the record deletes itself before returning.
  LONG Release();
  // A copy of the value of the last header line named name, matched without
  // regard to ASCII case; empty when absent. Bound to a const CString&, the
  // copy lives as long as the reference.
  CString LookupHeader(LPCWSTR name) const;

  // Method text before the request line's first blank, exactly as received.
  CString m_method;
  // URL path without its query, after both decoding stages; holds no character 0.
  CString m_url;
  // Header names with ASCII letters lowered, to values with leading white
  // space removed; the last occurrence of a name wins.
  RequestHeaders m_headers;
  // The body, cut to m_contentLength once that many bytes have arrived; no
  // more than the parser's body limit is kept.
  CByteArray m_body;
  // The declared body length; 0 until a Content-Length header sets it.
  LONG m_contentLength = 0;
  LONG m_refs = 1;
};
