// One request's record. The parser that reads the request creates it and
// holds its only reference; releasing that reference destroys it.
#pragma once

#include "platform/CByteArray.h"
#include "platform/CMapStringToString.h"
#include "platform/CObject.h"
#include "platform/CString.h"

class CRequest : public CObject {
 public:
  static const CRuntimeClass classCRequest;
  const CRuntimeClass* GetRuntimeClass() const override;
  static CObject* CreateObject();

  CRequest();
  ~CRequest() override;

  // Drops one reference; at 0 the record deletes itself before returning.
  LONG Release();
  // The value stored for the header name, matched without regard to ASCII
  // case; empty when absent. The text stays the record's.
  const CString& LookupHeader(LPCWSTR name) const;

  // Method text before the request line's first blank, exactly as received.
  CString m_method;
  // URL path without its query, after both decoding stages; holds no character 0.
  CString m_url;
  // Header names with ASCII letters lowered, to values with leading white
  // space removed; the last occurrence of a name wins.
  CMapStringToString m_headers{10};
  // The body, cut to m_contentLength once that many bytes have arrived; no
  // more than the parser's body limit is kept.
  CByteArray m_body;
  // The declared body length; 0 until a Content-Length header sets it.
  LONG m_contentLength = 0;
  LONG m_refs = 1;
};
