#include "response/WindowsNames.h"

#include <initializer_list>

namespace {

WCHAR Upper(WCHAR c) { return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - u'a' + u'A') : c; }

bool SameLetters(CString::View name, CString::View upper) {
  if (name.size() != upper.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (Upper(name[i]) != upper[i]) return false;
  return true;
}

// The reserved names of "Naming Files, Paths, and Namespaces" (Microsoft
// Learn): CON, PRN, AUX, NUL, and COM and LPT with a digit, the superscript
// digits 1, 2 and 3 among them. Windows also takes the name followed by an
// extension (NUL.txt, NUL.tar.gz) and with trailing blanks or dots for the
// device, so what counts is the part before the first '.', without the
// blanks at its end.
bool IsDeviceName(CString::View name) {
  name = name.substr(0, name.find(u'.'));
  while (!name.empty() && name.back() == u' ') name.remove_suffix(1);
  for (CString::View device : {TEXT("CON"), TEXT("PRN"), TEXT("AUX"), TEXT("NUL")})
    if (SameLetters(name, device)) return true;
  if (name.size() != 4) return false;
  const CString::View stem = name.substr(0, 3);
  if (!SameLetters(stem, TEXT("COM")) && !SameLetters(stem, TEXT("LPT"))) return false;
  const WCHAR digit = name[3];
  return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
}

}  // namespace

bool IsWindowsAliasName(CString::View name) {
  // ':' opens a stream of the file before it ("index.html::$DATA") or names
  // a drive; '*', '?', '<', '>' and '"' are wildcards to the system's
  // searches. None can be in a file's own name.
  if (name.find_first_of(TEXT(":*?<>\"")) != CString::View::npos) return true;
  return IsDeviceName(name);
}

bool HasWindowsAliasName(CString::View path) {
  while (!path.empty()) {
    const size_t end = path.find_first_of(TEXT("/\\"));
    if (IsWindowsAliasName(path.substr(0, end))) return true;
    if (end == CString::View::npos) break;
    path.remove_prefix(end + 1);
  }
  return false;
}
