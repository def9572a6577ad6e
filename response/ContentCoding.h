// Files stored compressed, as web exports ship them: NAME.EXT.gz and
// NAME.EXT.br are sent as they are stored, with Content-Encoding and the
// media type of NAME.EXT, to a client that accepts that coding. Pure: it reads
// the path and, for a file stored compressed, the request's Accept-Encoding.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

class CRequest;

struct StoredCoding {
  // "gzip" or "br"; null when the file is sent as what it is.
  LPCWSTR coding = nullptr;
  // How many characters of the path name the media type: all of it, or the
  // path without its coding's suffix.
  int typedLength = 0;
  // The type when neither the registry nor the web's table names one; null
  // for none.
  LPCWSTR fallbackType = nullptr;
  // TRUE for a file stored compressed, whether or not the request accepts its
  // coding: what is sent for the path depends on Accept-Encoding.
  bool varies = false;
};

// The coding a file at path is sent with. Only a page's own kinds of file
// (html, htm, css, js, mjs, json, wasm, svg, data) count as stored
// compressed; anything else, .tar.gz among them, and any request that does
// not accept the coding, gets the file as what it is.
// The request's Accept-Encoding is looked up only for a path that ends in a
// coding's suffix: most files are stored as they are.
StoredCoding FindStoredCoding(const CString& path, const CRequest& request);

// Whether the request's Accept-Encoding accepts coding ("gzip", "br"), by
// its own entry or else "*", with a weight above 0.
bool RequestAcceptsCoding(const CRequest& request, LPCWSTR coding);
