#include "app/browser/SiteState.h"

#include "platform/PrivateFiles.h"
#include "platform/WinApi.h"

#include <cstdint>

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

CString BaseName(const CString& root) {
  CString name = root.Mid(root.ReverseFind(kPathSeparator) + 1);
  for (int k = 0; k < name.GetLength(); ++k)
    if (!CanStandInName(name[k])) name.SetAt(k, TEXT('_'));
  int length = name.GetLength() < kBaseNameLength ? name.GetLength() : kBaseNameLength;
  // A cut never splits a surrogate pair.
  if (length < name.GetLength() && name[length - 1] >= 0xD800 && name[length - 1] <= 0xDBFF) --length;
  name = name.Left(length);
  // "." and ".." would name other folders.
  if (name.IsEmpty() || name == TEXT(".") || name == TEXT("..")) name = TEXT("root");
  return name;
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

}  // namespace

CString SiteFolderName(const CString& root) {
  const CString identity = PathIdentity(WithoutTrailingSeparators(root));
  CString hash;
  const uint64_t value = PathHash(identity);
  hash.Format(TEXT("%08x%08x"), static_cast<UINT>(value >> 32), static_cast<UINT>(value & 0xFFFFFFFFu));
  CString name = BaseName(identity);
  name += TEXT('-');
  name += hash;
  return name;
}

void SiteState::Open(const CString& sites, const CString& root) {
  Close();
  m_failure.Empty();
  if (sites.IsEmpty()) return;
  if (!MakePrivateFolder(sites)) return Fail(sites);
  // The launcher's own folder above the sites is made private again too;
  // the folders above it are the user's.
  const CString own = sites.Left(sites.ReverseFind(kPathSeparator));
  if (!own.IsEmpty() && !MakePrivateFolder(own)) return Fail(own);
  const CString path = WithoutTrailingSeparators(root);
  const CString identity = PathIdentity(path);
  const CString name = SiteFolderName(path);
  for (int k = 1; k <= kOtherFolders; ++k) {
    CString folder = Below(sites, name);
    if (k > 1) {
      CString suffix;
      suffix.Format(TEXT("-%d"), k);
      folder += suffix;
    }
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
        break;
      case FolderLock::Taking::kFailed:
        Fail(lock);
        break;
    }
    return;
  }
}

void SiteState::Close() {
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
  const bool chromium = family == BrowserFamily::kChromium;
  // One shared "profile" served both families before each had its own; it
  // stays with the family whose files it holds, and with them its data.
  const CString shared = Below(m_folder, TEXT("profile"));
  std::string ignored;
  const CString profile = ReadSmallFile(Below(shared, chromium ? TEXT("Local State") : TEXT("prefs.js")), ignored)
                             ? shared
                             : Below(m_folder, chromium ? TEXT("profile-chromium") : TEXT("profile-firefox"));
  if (MakePrivateFolder(profile)) return profile;
  Fail(profile);
  return CString();
}

CString SiteState::BrowserLogFile() const { return IsHeld() ? Below(m_folder, TEXT("browser.log")) : CString(); }
