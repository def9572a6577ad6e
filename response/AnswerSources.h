// What a response asks of the server it answers for, beyond the fixed
// SiteConfig: where the site's files are (the folder, or the archive a
// bundle carries), the file to serve (kept open from an earlier request, or
// opened now), the date text, a file's media type, and where a body's file
// goes once done with. The server's shared state (net/ServerShared)
// implements it and outlives every response; a response keeps a reference
// and owns nothing of it. Used on the server's thread alone.
#pragma once

#include "platform/CString.h"
#include "platform/WinTypes.h"

#include <utility>

class CContentArchive;
struct StoredCoding;

class CAnswerSources {
 public:
  // The archive whose entries are served in place of the root's files (a
  // bundle's content), or null for the folder; it outlives every response.
  // Its bodies are read from the executable, opened on its Path through
  // TakeKeptFile and OpenFile as a file's are.
  virtual const CContentArchive* Archive() const = 0;
  // The file kept open for exactly path, positioned at its start and now the
  // caller's, when it still reads what path names; INVALID_HANDLE_VALUE when
  // none is kept (CKeptFiles::Take).
  virtual HANDLE TakeKeptFile(const CString& path) = 0;
  // path opened for reading as a body, the caller's; where descriptors have
  // run out, the server frees one for it first. INVALID_HANDLE_VALUE, with
  // the reason in GetLastError, when it cannot be opened.
  virtual HANDLE OpenFile(const CString& path) = 0;
  // The caller is done with file, opened on path, and hands it over to be
  // kept or closed (CKeptFiles::Give, which may move path's text). Nothing,
  // and no call, for INVALID_HANDLE_VALUE, which every answer without a body
  // file gives.
  void GiveBackFile(CString&& path, HANDLE file) {
    if (file != INVALID_HANDLE_VALUE) KeepFile(std::move(path), file);
  }
  // The Date header's text for now, and a file time as the same text.
  virtual const CString& DateNow() = 0;
  virtual const CString& DateOf(const FILETIME& time) = 0;
  // The Content-type text for the file at path, in type, valid until the
  // next call; FALSE when the file gets no Content-type line (CContentTypes).
  virtual BOOL FindContentType(const CString& path, const StoredCoding& stored, CString::View& type) = 0;

 protected:
  CAnswerSources() = default;
  // Never deleted through this interface.
  ~CAnswerSources() = default;
  // GiveBackFile for an open file.
  virtual void KeepFile(CString&& path, HANDLE file) = 0;
};
