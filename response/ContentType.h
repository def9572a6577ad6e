// The media type a file is labelled with: the registry's type for its
// extension, or the web's where a page's own files need it.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

struct StoredCoding;

// The text of path that names its media type, as far as stored names the
// type: from its last '.' on, or all of it when it has none. It lies within
// path's text.
CString::View TypeName(const CString& path, const StoredCoding& stored);

// The Content-type text for the file at path, as far as stored names the type
// (see response/ContentCoding.h); FALSE when the file gets no Content-type
// line. The text may be empty: a registry's blank type is written as it is.
BOOL LookupContentType(const CString& path, const StoredCoding& stored, CString& type);
