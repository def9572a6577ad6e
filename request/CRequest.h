// One request's record. The parser that reads the request creates and owns
// it; the response reads it.
#pragma once

#include "platform/CByteArray.h"
#include "platform/CObject.h"
#include "platform/CString.h"
#include "request/RequestHeaders.h"

class CRequest : public CObject {
 public:
  static const CRuntimeClass classCRequest;
  const CRuntimeClass* GetRuntimeClass() const override;

  CRequest();
  ~CRequest() override;

  // A copy of the value of the last header line named name, matched without
  // regard to ASCII case; empty when absent. Bound to a const CString&, the
  // copy lives as long as the reference.
  CString LookupHeader(LPCWSTR name) const;

  // Method text before the request line's first blank, exactly as received.
  CString m_method;
  // URL path without its query, after both decoding stages; holds no character 0.
  CString m_url;
  // The header lines as they came; a lookup finds a name's last line
  // without regard to ASCII case.
  RequestHeaders m_headers;
  // The body, cut to m_contentLength once that many bytes have arrived; no
  // more than the parser's body limit is kept.
  CByteArray m_body;
  // The declared body length; 0 until a Content-Length header sets it.
  LONG m_contentLength = 0;
};
