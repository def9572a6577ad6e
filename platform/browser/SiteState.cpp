#include "platform/browser/SiteState.h"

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
  if (sites.IsEmpty() || !MakePrivateFolder(sites)) return;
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
    if (!MakePrivateFolder(folder)) return;
    const CString record = Below(folder, TEXT("root"));
    std::string recorded;
    if (ReadSmallFile(record, recorded)) {
      if (PathIdentity(TextOfUtf8(recorded)) != identity) continue;
    } else if (!WriteSmallFile(record, Utf8Of(path))) {
      return;
    }
    // A second launcher in the same root finds the lock taken and keeps
    // nothing: the first one's profile is in use.
    if (m_lock.Take(Below(folder, TEXT("lock")))) m_folder = folder;
    return;
  }
}

void SiteState::Close() {
  m_lock.Release();
  m_folder.Empty();
}

UINT SiteState::RememberedPort() const {
  std::string text;
  if (!IsHeld() || !ReadSmallFile(Below(m_folder, TEXT("port")), text)) return 0;
  UINT port = 0;
  for (const char c : text) {
    if (c == '\n') break;
    if (c < '0' || c > '9' || port > 65535) return 0;
    port = port * 10 + static_cast<UINT>(c - '0');
  }
  return port <= 65535 ? port : 0;
}

void SiteState::RememberPort(UINT port) {
  if (!IsHeld() || port == 0 || port == RememberedPort()) return;
  WriteSmallFile(Below(m_folder, TEXT("port")), std::to_string(port) + "\n");
}

CString SiteState::ProfileFolder() {
  if (!IsHeld()) return CString();
  const CString profile = Below(m_folder, TEXT("profile"));
  return MakePrivateFolder(profile) ? profile : CString();
}
