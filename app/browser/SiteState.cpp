#include "app/browser/SiteState.h"

#include "platform/PrivateFiles.h"
#include "platform/WinApi.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr int kBaseNameLength = 40;
constexpr int kOtherFolders = 9;

bool IsSeparator(WCHAR c) { return c == TEXT('/') || c == TEXT('\\'); }

CString WithoutTrailingSeparators(const CString& path) {
  int length = path.GetLength();
  while (length > 1 && IsSeparator(path[length - 1])) --length;
  return path.Left(length);
}

std::string Utf8Of(const CString& text) {
  if (text.IsEmpty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, text.GetLength(), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, text.GetLength(), bytes.data(), n, nullptr, nullptr);
  return bytes;
}

// FNV-1a over the path's UTF-8 bytes: stable across runs and builds, which
// is all the name needs; the recorded root settles the rare collision.
uint64_t PathHash(const CString& path) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : Utf8Of(path)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

bool CanStandInName(WCHAR c) {
  constexpr WCHAR kReserved[] = TEXT("/\\:*?\"<>|");
  if (c < 0x20 || c == 0x7F) return false;
  for (const WCHAR bad : kReserved)
    if (bad != 0 && c == bad) return false;
  return true;
}

bool IsPortable(WCHAR c) {
  return (c >= TEXT('A') && c <= TEXT('Z')) || (c >= TEXT('a') && c <= TEXT('z')) ||
         (c >= TEXT('0') && c <= TEXT('9')) || c == TEXT('.') || c == TEXT('_') || c == TEXT('-');
}

CString CutBaseName(CString name) {
  int length = name.GetLength() < kBaseNameLength ? name.GetLength() : kBaseNameLength;
  // A cut never splits a surrogate pair.
  if (length < name.GetLength() && name[length - 1] >= 0xD800 && name[length - 1] <= 0xDBFF) --length;
  name = name.Left(length);
  // "." and ".." would name other folders.
  if (name.IsEmpty() || name == TEXT(".") || name == TEXT("..")) name = TEXT("root");
  return name;
}

// The name's characters outside [A-Za-z0-9._-] become '_', one for each
// character (a surrogate pair is one), so that nothing a browser is handed
// holds a name it may be unable to write: Chromium without a UTF-8 locale
// cannot open its databases below such a name.
CString BaseName(const CString& root) {
  const CString whole = root.Mid(root.ReverseFind(kPathSeparator) + 1);
  CString name;
  for (int k = 0; k < whole.GetLength(); ++k) {
    const WCHAR c = whole[k];
    if (c >= 0xDC00 && c <= 0xDFFF && k > 0 && whole[k - 1] >= 0xD800 && whole[k - 1] <= 0xDBFF) continue;
    name += IsPortable(c) ? c : TEXT('_');
  }
  return CutBaseName(name);
}

// The base name of the versions before it was made ASCII: every character a
// file name can hold stayed.
CString EarlierBaseName(const CString& root) {
  CString name = root.Mid(root.ReverseFind(kPathSeparator) + 1);
  for (int k = 0; k < name.GetLength(); ++k)
    if (!CanStandInName(name[k])) name.SetAt(k, TEXT('_'));
  return CutBaseName(name);
}

CString TextOfUtf8(const std::string& bytes) {
  CString text;
  const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.GetBuffer(n), n);
    text.ReleaseBuffer(n);
  }
  return text;
}

CString Below(const CString& folder, LPCWSTR name) { return folder + kPathSeparator + name; }

bool Exists(const CString& path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

CString FolderName(const CString& root, CString (*baseName)(const CString&)) {
  const CString identity = PathIdentity(WithoutTrailingSeparators(root));
  CString hash;
  const uint64_t value = PathHash(identity);
  hash.Format(TEXT("%08x%08x"), static_cast<UINT>(value >> 32), static_cast<UINT>(value & 0xFFFFFFFFu));
  CString name = baseName(identity);
  name += TEXT('-');
  name += hash;
  return name;
}

// The state folder to use where an earlier version kept the site's state
// under the name it gave: that folder, moved to today's name so that the
// saved data goes on, unless today's is there already. While an earlier
// launcher holds it, or when it cannot be moved, it serves under its old name.
CString TakeOverEarlierFolder(const CString& earlier, const CString& folder) {
  if (Exists(folder) || !Exists(earlier)) return folder;
  {
    FolderLock hold;
    if (hold.Take(Below(earlier, TEXT("lock"))) != FolderLock::Taking::kTaken) return earlier;
  }
  // Moved once the lock is let go again: Windows moves no folder that holds
  // a file open without delete sharing, as the lock file is.
  return MoveFolder(earlier, folder) ? folder : earlier;
}

// The family's profile in a state folder: an earlier version's shared
// "profile" where it holds the family's files, else the family's own.
CString ProfileIn(const CString& folder, BrowserFamily family) {
  const bool chromium = family == BrowserFamily::kChromium;
  const CString shared = Below(folder, TEXT("profile"));
  std::string ignored;
  if (ReadSmallFile(Below(shared, chromium ? TEXT("Local State") : TEXT("prefs.js")), ignored)) return shared;
  return Below(folder, chromium ? TEXT("profile-chromium") : TEXT("profile-firefox"));
}

const struct {
  BrowserFamily family;
  const char* name;
} kFamilyNames[] = {{BrowserFamily::kChromium, "chromium"}, {BrowserFamily::kFirefox, "firefox"}};

}  // namespace

CString SiteFolderName(const CString& root) { return FolderName(root, BaseName); }

void SiteState::Open(const CString& sites, const CString& root) {
  Close();
  m_failure.Empty();
  m_holderFolder.Empty();
  if (sites.IsEmpty()) return;
  if (!MakePrivateFolder(sites)) return Fail(sites);
  const CString path = WithoutTrailingSeparators(root);
  const CString identity = PathIdentity(path);
  const CString name = SiteFolderName(path);
  const CString earlierName = FolderName(path, EarlierBaseName);
  for (int k = 1; k <= kOtherFolders; ++k) {
    CString suffix;
    if (k > 1) suffix.Format(TEXT("-%d"), k);
    CString folder = Below(sites, name + suffix);
    if (earlierName != name) folder = TakeOverEarlierFolder(Below(sites, earlierName + suffix), folder);
    if (!MakePrivateFolder(folder)) return Fail(folder);
    const CString record = Below(folder, TEXT("root"));
    std::string recorded;
    if (ReadSmallFile(record, recorded)) {
      if (PathIdentity(TextOfUtf8(recorded)) != identity) continue;
    } else if (!WriteSmallFile(record, Utf8Of(path))) {
      return Fail(record);
    }
    // A second launcher in the same root finds the lock taken and keeps
    // nothing: the first one's profile is in use.
    const CString lock = Below(folder, TEXT("lock"));
    switch (m_lock.Take(lock)) {
      case FolderLock::Taking::kTaken:
        m_folder = folder;
        break;
      case FolderLock::Taking::kHeldElsewhere:
        m_holderFolder = folder;
        break;
      case FolderLock::Taking::kFailed:
        Fail(lock);
        break;
    }
    return;
  }
}

void SiteState::Close() {
  // Before the hold ends: a later holder's record is never removed.
  if (IsHeld()) RemoveSmallFile(Below(m_folder, TEXT("running")));
  m_lock.Release();
  m_folder.Empty();
}

CString SiteState::TakeFailure() {
  CString failure = m_failure;
  m_failure.Empty();
  return failure;
}

void SiteState::Fail(const CString& path) {
  m_failure = path + TEXT(": ") + FailureReason();
  Close();
}

UINT SiteState::RememberedPort() const {
  std::string text;
  if (!IsHeld() || !ReadSmallFile(Below(m_folder, TEXT("port")), text)) return 0;
  // A file written by hand, or by an editor, may have blanks or a line end
  // (CR LF on Windows) around the number.
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return 0;
  const size_t end = text.find_last_not_of(" \t\r\n") + 1;
  UINT port = 0;
  for (size_t k = first; k < end; ++k) {
    const char c = text[k];
    if (c < '0' || c > '9' || port > 65535) return 0;
    port = port * 10 + static_cast<UINT>(c - '0');
  }
  return port <= 65535 ? port : 0;
}

void SiteState::RememberPort(UINT port) {
  if (!IsHeld() || port == 0 || RememberedPort() != 0) return;
  const CString file = Below(m_folder, TEXT("port"));
  if (!WriteSmallFile(file, std::to_string(port) + "\n")) Fail(file);
}

CString SiteState::ProfileFolder(BrowserFamily family) {
  if (!IsHeld() || family == BrowserFamily::kUnknown) return CString();
  const CString profile = ProfileIn(m_folder, family);
  if (MakePrivateFolder(profile)) return profile;
  Fail(profile);
  return CString();
}

void SiteState::RecordRun(UINT port, BrowserFamily family) {
  if (!IsHeld()) return;
  std::string record = std::to_string(GetCurrentProcessId()) + " " + std::to_string(port);
  for (const auto& entry : kFamilyNames)
    if (entry.family == family) record += std::string(" ") + entry.name;
  WriteSmallFile(Below(m_folder, TEXT("running")), record + "\n");
}

SiteRun SiteState::HolderRun() const {
  SiteRun run;
  std::string text;
  if (m_holderFolder.IsEmpty() || !ReadSmallFile(Below(m_holderFolder, TEXT("running")), text)) return run;
  // "PID PORT [FAMILY]"; anything else is no record.
  unsigned long id = 0, port = 0;
  char family[16] = {};
  const int fields = std::sscanf(text.c_str(), "%lu %lu %15s", &id, &port, family);
  if (fields < 2 || id == 0 || id > 0xFFFFFFFFul || port == 0 || port > 65535) return run;
  run.launcherId = static_cast<DWORD>(id);
  run.port = static_cast<UINT>(port);
  for (const auto& entry : kFamilyNames)
    if (fields == 3 && std::string(family) == entry.name) run.family = entry.family;
  return run;
}

CString SiteState::HolderProfile(BrowserFamily family) const {
  if (m_holderFolder.IsEmpty() || family == BrowserFamily::kUnknown) return CString();
  return ProfileIn(m_holderFolder, family);
}

CString SiteState::BrowserLogFile() const { return IsHeld() ? Below(m_folder, TEXT("browser.log")) : CString(); }
