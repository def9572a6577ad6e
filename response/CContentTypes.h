// The media types a server has looked up, by the name that chose each
// (TypeName): a site asks for the same few kinds of file again and again,
// and a type kept costs the next file of its kind one search of a short
// list where the registry's answer costs a key's open and a value's read.
//
// The server's shared state (net/ServerShared) owns the table and answers
// the responses' lookups from it (CAnswerSources::FindContentType), on
// the server's thread alone. Types are kept only where the registry's stay
// fixed (FileTypesStayFixed), so an answer kept is the answer the registry
// would give again; elsewhere every call asks the registry, which then shows
// an edit at the next request.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <vector>

struct StoredCoding;

class CContentTypes {
 public:
  // Kinds of file kept at most; a name beyond them is asked about each time,
  // so that requests for many names cannot grow the table.
  static constexpr size_t kMaxTypes = 32;

  // The Content-type text for the file at path as LookupContentType gives
  // it, in type; FALSE when the file gets no Content-type line. type reads
  // the table's own text, valid until the next call.
  BOOL Find(const CString& path, const StoredCoding& stored, CString::View& type);

  // How many names are kept now.
  size_t Count() const { return m_types.size(); }

 private:
  struct KeptType {
    CString name;           // TypeName's text, exactly
    LPCWSTR fallbackType;   // StoredCoding::fallbackType it was looked up with
    BOOL found;
    CString type;
  };
  std::vector<KeptType> m_types;
  // The answer of the last call that kept nothing.
  CString m_unkept;
};
