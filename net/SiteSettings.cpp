#include "net/SiteSettings.h"

#include "platform/ProfileText.h"
#include "platform/WinApi.h"
#include "platform/PrivateFiles.h"
#include "resource.h"
#include "response/CContentArchive.h"
#include "response/TargetResolution.h"

#include <initializer_list>
#include <optional>
#include <string>

namespace {

constexpr LPCWSTR kSettingsFile = TEXT("velmar.ini");
constexpr LPCWSTR kHeadersSection = TEXT("Headers");
constexpr LPCWSTR kWindowSection = TEXT("Window");
constexpr int kMaxLineBytes = 1024;

// What a page may ask of the browser; never the server's own framing and
// identity (Content-length, Content-type, Date, Server, Connection, ...).
constexpr LPCWSTR kSiteHeaderNames[] = {
    TEXT("Cross-Origin-Opener-Policy"), TEXT("Cross-Origin-Embedder-Policy"), TEXT("Cross-Origin-Resource-Policy"),
    TEXT("Content-Security-Policy"),    TEXT("Permissions-Policy"),           TEXT("Referrer-Policy"),
    TEXT("X-UA-Compatible"),
};

LPCWSTR AllowedSpelling(const CString& name) {
  for (LPCWSTR allowed : kSiteHeaderNames)
    if (name.CompareNoCase(allowed) == 0) return allowed;
  return nullptr;
}

// The file's bytes; nothing when it cannot be opened or read.
std::optional<std::string> ReadSettingsFile(const CString& path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char piece[4096];
  DWORD got = 0;
  BOOL ok = TRUE;
  while ((ok = ReadFile(file, piece, sizeof piece, &got, nullptr)) && got > 0) bytes.append(piece, got);
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return bytes;
}

// One start-up line; a box would hold the start until it is dismissed.
void Note(const CString& text) { WriteNote(CString(TEXT("velmar: ")) + text); }

void NoteLeftOut(int number, const CString& reason) {
  CString format, text;
  format.LoadString(IDS_SETTINGS_LEFT_OUT);
  text.Format(format, static_cast<UINT>(number), static_cast<LPCWSTR>(reason));
  Note(text);
}

CString Reason(UINT id, LPCWSTR name = nullptr, UINT number = 0) {
  CString format, text;
  format.LoadString(id);
  text.Format(format, name, number);
  return text;
}

// Why a value cannot go into a header line, or empty when it can: a control
// character would end or break the line, and the header writer sends one byte
// per character.
CString ValueFault(const CString& value) {
  for (int i = 0; i < value.GetLength(); ++i) {
    const WCHAR c = value[i];
    if (c < 0x20 || c == 0x7F) return Reason(IDS_SETTING_CONTROL);
    if (c > 0x7E) return Reason(IDS_SETTING_NOT_ASCII);
  }
  return CString();
}

// The archive's velmar.ini: nothing when it has none, as for a folder.
std::optional<std::string> ReadArchiveSettings(const CContentArchive& archive, bool& exists) {
  const ArchiveEntry* entry = archive.Index().Find("velmar.ini", kNamesIgnoreCase);
  exists = entry != nullptr;
  std::string bytes;
  if (entry == nullptr || !archive.ReadEntry(*entry, bytes)) return std::nullopt;
  return bytes;
}

// The settings file's bytes from the archive or root; exists: there is one.
std::optional<std::string> ReadSettings(const CString& path, const CContentArchive* archive, bool& exists) {
  if (archive != nullptr) return ReadArchiveSettings(*archive, exists);
  exists = GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
  return exists ? ReadSettingsFile(path) : std::nullopt;
}

// App=: yes or no in the words Windows settings use; nothing for another word.
std::optional<bool> YesOrNo(const CString& value) {
  for (LPCWSTR yes : {TEXT("yes"), TEXT("true"), TEXT("1"), TEXT("on")})
    if (value.CompareNoCase(yes) == 0) return true;
  for (LPCWSTR no : {TEXT("no"), TEXT("false"), TEXT("0"), TEXT("off")})
    if (value.CompareNoCase(no) == 0) return false;
  return std::nullopt;
}

// Width= and Height=: whole pixels, 1 to kMaxWindowSide; 0 for anything else.
UINT Pixels(const CString& value) {
  if (value.IsEmpty() || value.GetLength() > 5) return 0;
  UINT pixels = 0;
  for (int i = 0; i < value.GetLength(); ++i) {
    if (value[i] < u'0' || value[i] > u'9') return 0;
    pixels = pixels * 10 + static_cast<UINT>(value[i] - u'0');
  }
  return pixels <= kMaxWindowSide ? pixels : 0;
}

}  // namespace

WindowRequest ReadWindowRequest(const CString& root, const CContentArchive* archive) {
  CString path = root;
  AppendPathComponent(path, kSettingsFile);
  WindowRequest window;
  bool exists = false;
  const std::optional<std::string> bytes = ReadSettings(path, archive, exists);
  // An unreadable file was noted with the headers.
  if (!bytes) return window;
  const ProfileText text = ReadProfileText(*bytes);
  for (const ProfileLine& line : text.lines) {
    if (line.section.CompareNoCase(kWindowSection) != 0) continue;
    if (line.name.CompareNoCase(TEXT("App")) == 0) {
      const std::optional<bool> app = YesOrNo(line.value);
      if (app) {
        window.app = *app;
      } else {
        NoteLeftOut(line.number, Reason(IDS_SETTING_NOT_YES_NO));
      }
    } else if (line.name.CompareNoCase(TEXT("Width")) == 0 || line.name.CompareNoCase(TEXT("Height")) == 0) {
      const UINT pixels = Pixels(line.value);
      if (pixels == 0) {
        CString format, reason;
        format.LoadString(IDS_SETTING_NOT_PIXELS);
        reason.Format(format, kMaxWindowSide);
        NoteLeftOut(line.number, reason);
      } else {
        (line.name.CompareNoCase(TEXT("Width")) == 0 ? window.width : window.height) = pixels;
      }
    } else {
      NoteLeftOut(line.number, Reason(IDS_SETTING_NOT_WINDOW, line.name));
    }
  }
  return window;
}

std::vector<SiteHeader> ReadSiteHeaders(const CString& root, const CContentArchive* archive) {
  CString path = root;
  AppendPathComponent(path, kSettingsFile);
  std::vector<SiteHeader> headers;
  bool exists = false;
  const std::optional<std::string> bytes = ReadSettings(path, archive, exists);
  if (!exists) return headers;
  if (!bytes) {
    Note(Reason(IDS_SETTINGS_UNREADABLE));
    return headers;
  }

  // One reading gives both a line's number and its value, so that what is
  // sent is what the line says; a section given twice is read in file order.
  const ProfileText text = ReadProfileText(*bytes);
  std::vector<const ProfileLine*> taken;
  for (const ProfileLine& line : text.lines) {
    if (line.section.CompareNoCase(kHeadersSection) != 0) continue;
    LPCWSTR name = AllowedSpelling(line.name);
    const ProfileLine* earlier = nullptr;
    for (const ProfileLine* known : taken)
      if (known->name.CompareNoCase(line.name) == 0) earlier = known;

    if (line.length > kMaxLineBytes) {
      NoteLeftOut(line.number, Reason(IDS_SETTING_TOO_LONG));
    } else if (name == nullptr) {
      NoteLeftOut(line.number, Reason(IDS_SETTING_NOT_ALLOWED, line.name));
    } else if (earlier != nullptr) {
      NoteLeftOut(line.number, Reason(IDS_SETTING_REPEATED, name, static_cast<UINT>(earlier->number)));
    } else if (line.value.IsEmpty()) {
      // An empty header line means nothing to a browser, and one named
      // Cross-Origin-Resource-Policy would take the server's own line away.
      NoteLeftOut(line.number, Reason(IDS_SETTING_EMPTY));
    } else if (const CString fault = ValueFault(line.value); !fault.IsEmpty()) {
      NoteLeftOut(line.number, fault);
    } else {
      headers.push_back({name, line.value});
    }
    // A name counts as set by its first line, whatever became of that line.
    if (name != nullptr && earlier == nullptr) taken.push_back(&line);
  }
  return headers;
}
