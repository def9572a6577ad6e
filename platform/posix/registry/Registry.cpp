#include "platform/posix/registry/Registry.h"

#include "platform/WebTypes.h"
#include "platform/WinApi.h"
#include "platform/posix/browser/BrowserSearch.h"
#include "platform/posix/os/Utf8Text.h"
#include "platform/posix/os/WholeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <functional>
#include <mutex>
#include <optional>

namespace {

// Opened keys are small numbers well below the predefined handles, so that the
// two never meet.
constexpr uintptr_t kFirstKeyHandle = 0x10000;

const HKEY kRoots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};

constexpr char16_t kBrowserKeyPath[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE";

std::u16string Folded(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
  return folded;
}

std::u16string_view Terminated(LPCWSTR text) { return text ? std::u16string_view(text) : std::u16string_view(); }

// ---- mime.types and the built-in types --------------------------------------

constexpr char16_t kContentType[] = u"Content Type";

void SetTypeUnlessKnown(RegistryView& view, std::u16string_view extension, std::u16string_view type) {
  const RegistryView::KeyId key = view.CreateSubkey(RegistryView::Root(HKEY_CLASSES_ROOT), extension);
  if (view.Value(key, kContentType) == nullptr) view.SetValue(key, kContentType, type);
}

// Each line of a mime.types text: a type, then its extensions, separated by
// blanks; '#' starts a comment. Calls take(type, extension) for each
// extension in the order of the text until it returns false.
template <typename Take>
void ForEachExtension(std::string_view rest, Take take) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    line = line.substr(0, line.find('#'));
    std::string_view type;
    for (;;) {
      while (!line.empty() && blank(line.front())) line.remove_prefix(1);
      if (line.empty()) break;
      size_t length = 0;
      while (length < line.size() && !blank(line[length])) ++length;
      std::string_view word = line.substr(0, length);
      line.remove_prefix(length);
      if (type.empty()) {
        type = word;
      } else if (!take(type, word)) {
        return;
      }
    }
  }
}

void AddMimeTypes(RegistryView& view, const std::string& path) {
  const std::optional<std::string> text = ReadWholeFile(path);
  if (!text) return;
  std::string_view lastType;
  std::u16string type16;
  ForEachExtension(*text, [&](std::string_view type, std::string_view word) {
    // Most types list no extension; only those that do are converted.
    if (type.data() != lastType.data()) {
      lastType = type;
      type16 = FromUtf8(type);
    }
    std::u16string extension(1, u'.');
    extension += FromUtf8(word);
    SetTypeUnlessKnown(view, extension, type16);
    return true;
  });
}

// Whether a word of mime.types names the extension (folded, without the dot)
// as AddMimeTypes would key it.
bool NamesExtension(std::string_view word, std::u16string_view folded) {
  for (unsigned char c : word)
    if (c >= 0x80) return Folded(FromUtf8(word)) == folded;
  if (word.size() != folded.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    const char c = word[k];
    if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != folded[k]) return false;
  }
  return true;
}

// The first type that the mime.types text lists for the extension, the one
// AddMimeTypes keeps.
std::optional<std::u16string> FirstTypeFor(std::string_view text, std::u16string_view folded) {
  std::optional<std::u16string> found;
  ForEachExtension(text, [&](std::string_view type, std::string_view word) {
    if (!NamesExtension(word, folded)) return true;
    found = FromUtf8(type);
    return false;
  });
  return found;
}

// The web's types, for the extensions that mime.types left without one.
void AddBuiltInTypes(RegistryView& view) {
  for (const WebType& entry : WebTypes()) SetTypeUnlessKnown(view, entry.extension, entry.type);
}

void AddFileTypes(RegistryView& view, const std::string& mimeTypesPath) {
  AddMimeTypes(view, mimeTypesPath);
  AddBuiltInTypes(view);
}

// ---- regedit export files ----------------------------------------------------

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The file's text: UTF-16 when it starts with that byte-order mark (regedit's
// own export format), else UTF-8 with an optional one.
std::optional<std::u16string> ReadText(const char* path) {
  std::optional<std::string> contents = ReadWholeFile(path);
  if (!contents) return std::nullopt;
  std::string& bytes = *contents;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string text;
    for (size_t k = 2; k + 1 < bytes.size(); k += 2)
      text += static_cast<char16_t>(static_cast<unsigned char>(bytes[k]) |
                                    (static_cast<unsigned char>(bytes[k + 1]) << 8));
    return text;
  }
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  return FromUtf8(bytes);
}

// A quoted string at the start of text, with \\ and \" as its escapes (any
// other backslash stands for itself); the rest of text follows it.
std::optional<std::u16string> TakeQuoted(std::u16string_view& text) {
  if (text.empty() || text.front() != u'"') return std::nullopt;
  std::u16string out;
  for (size_t k = 1; k < text.size(); ++k) {
    const char16_t c = text[k];
    if (c == u'"') {
      text.remove_prefix(k + 1);
      return out;
    }
    if (c == u'\\' && k + 1 < text.size() && (text[k + 1] == u'\\' || text[k + 1] == u'"')) ++k;
    out += text[k];
  }
  return std::nullopt;
}

// Whether a reader reports what it does not understand: a file applied a
// second time has been reported already.
enum class Warnings { kReport, kQuiet };

class RegistryFileReader {
 public:
  RegistryFileReader(RegistryView& view, const char* path, Warnings warnings = Warnings::kReport)
      : m_view(view), m_path(path), m_warnings(warnings) {}

  // Whether a key line of the file named HKEY_CLASSES_ROOT, where the file
  // types live.
  bool NamedClassesRoot() const { return m_namedClassesRoot; }

  void Apply() {
    errno = 0;
    const std::optional<std::u16string> text = ReadText(m_path);
    if (!text) {
      const int error = errno;
      if (m_warnings == Warnings::kQuiet) return;
      std::fprintf(stderr, "velmar: registry file %s: cannot be read%s%s\n", m_path, error ? ": " : "",
                   error ? std::strerror(error) : "");
      return;
    }
    std::u16string_view rest = *text;
    for (int number = 1; !rest.empty(); ++number) {
      const size_t end = rest.find(u'\n');
      std::u16string_view line = rest.substr(0, end);
      rest.remove_prefix(end == std::u16string_view::npos ? rest.size() : end + 1);
      if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
      m_number = number;
      line = Trimmed(line);
      if (number == 1) {
        if (line == u"Windows Registry Editor Version 5.00" || line == u"REGEDIT4") continue;
        Warn("the first line is not \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"");
      }
      ApplyLine(line);
    }
  }

 private:
  void Warn(const char* what) const {
    if (m_warnings == Warnings::kQuiet) return;
    std::fprintf(stderr, "velmar: registry file %s line %d: %s\n", m_path, m_number, what);
  }

  void ApplyLine(std::u16string_view line) {
    // The further lines of a value spread over several lines (only binary
    // values are, and those were already reported).
    if (m_continued) {
      m_continued = !line.empty() && line.back() == u'\\';
      return;
    }
    if (line.empty() || line.front() == u';') return;
    if (line.front() == u'[')
      ApplyKeyLine(line);
    else
      ApplyValueLine(line);
  }

  void ApplyKeyLine(std::u16string_view line) {
    m_key = RegistryView::kNoKey;
    m_keyLineSeen = true;  // values after a key line that failed are not reported one by one
    if (line.size() < 2 || line.back() != u']') return Warn("not understood");
    std::u16string_view path = line.substr(1, line.size() - 2);
    const bool remove = !path.empty() && path.front() == u'-';
    if (remove) path.remove_prefix(1);

    std::vector<std::u16string_view> names;
    for (;;) {
      const size_t end = path.find(u'\\');
      names.push_back(path.substr(0, end));
      if (end == std::u16string_view::npos) break;
      path.remove_prefix(end + 1);
    }
    const RegistryView::KeyId root = RootNamed(names.front());
    if (root == RegistryView::kNoKey) return Warn("not understood (unknown root key)");
    if (root == RegistryView::Root(HKEY_CLASSES_ROOT)) m_namedClassesRoot = true;
    names.erase(names.begin());
    for (std::u16string_view name : names)
      if (name.empty()) return Warn("not understood (empty key name)");

    if (remove) {
      if (names.empty()) return Warn("not understood (a root key cannot be deleted)");
      RegistryView::KeyId parent = root;
      for (size_t k = 0; k + 1 < names.size() && parent != RegistryView::kNoKey; ++k)
        parent = m_view.Subkey(parent, names[k]);
      if (parent != RegistryView::kNoKey) m_view.DeleteSubkey(parent, names.back());
      return;
    }
    RegistryView::KeyId key = root;
    for (std::u16string_view name : names) key = m_view.CreateSubkey(key, name);
    m_key = key;
  }

  void ApplyValueLine(std::u16string_view line) {
    std::u16string name;
    if (line.front() == u'@') {
      line.remove_prefix(1);
    } else {
      std::optional<std::u16string> quoted = TakeQuoted(line);
      if (!quoted) return Warn("not understood");
      name = std::move(*quoted);
    }
    line = Trimmed(line);
    if (line.empty() || line.front() != u'=') return Warn("not understood");
    line = Trimmed(line.substr(1));

    std::optional<std::u16string> text;
    if (line != u"-") {
      text = TakeQuoted(line);
      if (!text || !Trimmed(line).empty()) {
        // dword:, hex: and hex(n): values, which only the Windows registry
        // has a use for.
        const bool typed = !line.empty() && line.front() != u'"' && line.find(u':') != std::u16string_view::npos;
        m_continued = typed && line.back() == u'\\';
        return Warn(typed ? "not understood (only string values are read)" : "not understood");
      }
    }
    if (m_key == RegistryView::kNoKey) {
      if (!m_keyLineSeen) Warn("not understood (no key opened before this value)");
      return;
    }
    if (text)
      m_view.SetValue(m_key, name, *text);
    else
      m_view.DeleteValue(m_key, name);
  }

  static RegistryView::KeyId RootNamed(std::u16string_view name) {
    const std::u16string folded = Folded(name);
    if (folded == u"hkey_classes_root" || folded == u"hkcr") return RegistryView::Root(HKEY_CLASSES_ROOT);
    if (folded == u"hkey_current_user" || folded == u"hkcu") return RegistryView::Root(HKEY_CURRENT_USER);
    if (folded == u"hkey_local_machine" || folded == u"hklm") return RegistryView::Root(HKEY_LOCAL_MACHINE);
    return RegistryView::kNoKey;
  }

  RegistryView& m_view;
  const char* m_path;
  Warnings m_warnings;
  bool m_namedClassesRoot = false;
  int m_number = 0;
  RegistryView::KeyId m_key = RegistryView::kNoKey;
  bool m_keyLineSeen = false;
  bool m_continued = false;
};

}  // namespace

// ---- RegistryView -----------------------------------------------------------

RegistryView::RegistryView() : m_nodes(std::size(kRoots)) {}

RegistryView::KeyId RegistryView::Root(HKEY predefined) {
  for (KeyId k = 0; k < std::size(kRoots); ++k)
    if (kRoots[k] == predefined) return k;
  return kNoKey;
}

RegistryView::KeyId RegistryView::Subkey(KeyId parent, std::u16string_view name) const {
  const auto& subkeys = m_nodes[parent].subkeys;
  const auto found = subkeys.find(Folded(name));
  return found == subkeys.end() ? kNoKey : found->second;
}

RegistryView::KeyId RegistryView::Find(KeyId from, std::u16string_view path) const {
  KeyId key = from;
  while (key != kNoKey && !path.empty()) {
    const size_t end = path.find(u'\\');
    const std::u16string_view name = path.substr(0, end);
    if (!name.empty()) key = Subkey(key, name);
    path.remove_prefix(end == std::u16string_view::npos ? path.size() : end + 1);
  }
  return key;
}

const std::u16string* RegistryView::Value(KeyId key, std::u16string_view name) const {
  const auto& values = m_nodes[key].values;
  const auto found = values.find(Folded(name));
  return found == values.end() ? nullptr : &found->second;
}

RegistryView::KeyId RegistryView::CreateSubkey(KeyId parent, std::u16string_view name) {
  const KeyId existing = Subkey(parent, name);
  if (existing != kNoKey) return existing;
  m_nodes.emplace_back();
  const KeyId created = m_nodes.size() - 1;
  m_nodes[parent].subkeys.emplace(Folded(name), created);
  return created;
}

void RegistryView::DeleteSubkey(KeyId parent, std::u16string_view name) { m_nodes[parent].subkeys.erase(Folded(name)); }

void RegistryView::SetValue(KeyId key, std::u16string_view name, std::u16string_view text) {
  if (key == m_detectedBrowser && name.empty()) m_detectedBrowser = kNoKey;
  m_nodes[key].values[Folded(name)] = std::u16string(text);
}

void RegistryView::DeleteValue(KeyId key, std::u16string_view name) {
  if (key == m_detectedBrowser && name.empty()) m_detectedBrowser = kNoKey;
  m_nodes[key].values.erase(Folded(name));
}

bool RegistryView::BrowserIsDetected() const {
  // A key deleted and made anew by the file is another key.
  return m_detectedBrowser != kNoKey && Find(Root(HKEY_LOCAL_MACHINE), kBrowserKeyPath) == m_detectedBrowser &&
         Value(m_detectedBrowser, u"") != nullptr;
}

RegistryView::KeyId RegistryView::FromHandle(HKEY key) const {
  const KeyId root = Root(key);
  if (root != kNoKey) return root;
  const uintptr_t value = reinterpret_cast<uintptr_t>(key);
  if (value < kFirstKeyHandle || value - kFirstKeyHandle >= m_nodes.size()) return kNoKey;
  return value - kFirstKeyHandle;
}

HKEY RegistryView::ToHandle(KeyId key) { return reinterpret_cast<HKEY>(kFirstKeyHandle + key); }

LONG RegistryView::OpenKey(HKEY key, LPCWSTR subKey, HKEY* result) const {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  const KeyId from = FromHandle(key);
  if (from == kNoKey) return ERROR_INVALID_HANDLE;
  const KeyId found = Find(from, Terminated(subKey));
  if (found == kNoKey) return ERROR_FILE_NOT_FOUND;
  *result = ToHandle(found);
  return ERROR_SUCCESS;
}

LONG RegistryView::QueryValue(HKEY key, LPCWSTR valueName, DWORD* type, BYTE* data, DWORD* dataSize) const {
  const KeyId from = FromHandle(key);
  if (from == kNoKey) return ERROR_INVALID_HANDLE;
  if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
  const std::u16string* text = Value(from, Terminated(valueName));
  if (text == nullptr) return ERROR_FILE_NOT_FOUND;
  if (type != nullptr) *type = REG_SZ;
  const DWORD size = static_cast<DWORD>((text->size() + 1) * sizeof(char16_t));
  if (dataSize == nullptr) return ERROR_SUCCESS;
  const DWORD room = *dataSize;
  *dataSize = size;
  if (data == nullptr) return ERROR_SUCCESS;
  if (room < size) return ERROR_MORE_DATA;
  std::memcpy(data, text->c_str(), size);
  return ERROR_SUCCESS;
}

LONG RegistryView::CloseKey(HKEY key) const { return FromHandle(key) == kNoKey ? ERROR_INVALID_HANDLE : ERROR_SUCCESS; }

// ---- Building ---------------------------------------------------------------

RegistryView BuildRegistryView(const std::string& mimeTypesPath, const char* registryFilePath,
                               const std::function<std::u16string()>& findBrowser, TypesLoad when) {
  RegistryView view;
  RegistryView::KeyId parent = RegistryView::kNoKey;
  RegistryView::KeyId key = RegistryView::kNoKey;
  // Everything but the browser's value; tells whether the file named
  // HKEY_CLASSES_ROOT.
  const auto build = [&](TypesLoad types, Warnings warnings) {
    view = RegistryView();
    // The built-in types lie under the file either way; mime.types, read
    // later, takes its place above them extension by extension.
    if (types == TypesLoad::kAtBuild)
      AddFileTypes(view, mimeTypesPath);
    else
      AddBuiltInTypes(view);
    // The browser's key goes in before the file and its value after it:
    // finding the browser starts other programs, which is wasted start-up
    // time whenever the file names the browser itself.
    parent = RegistryView::Root(HKEY_LOCAL_MACHINE);
    for (const char16_t* name : {u"SOFTWARE", u"Microsoft", u"Windows", u"CurrentVersion", u"App Paths"})
      parent = view.CreateSubkey(parent, name);
    key = view.CreateSubkey(parent, u"IEXPLORE.EXE");
    view.SetValue(key, u"", u"");
    view.m_detectedBrowser = key;
    if (registryFilePath == nullptr) return false;
    RegistryFileReader reader(view, registryFilePath, warnings);
    reader.Apply();
    return reader.NamedClassesRoot();
  };
  // A file that edits the file types needs all of them below its edits:
  // then they are read at once after all, and the file applied again (its
  // warnings were given the first time).
  if (build(when, Warnings::kReport) && when == TypesLoad::kAtFirstUse) {
    when = TypesLoad::kAtBuild;
    build(when, Warnings::kQuiet);
  }
  if (when == TypesLoad::kAtFirstUse) view.m_deferredTypes.emplace().path = mimeTypesPath;
  if (view.BrowserIsDetected()) {
    const std::u16string command = findBrowser();
    if (!command.empty()) {
      view.m_nodes[key].values[u""] = command;
    } else {
      view.m_detectedBrowser = RegistryView::kNoKey;
      view.m_nodes[key].values.erase(u"");
      if (view.m_nodes[key].values.empty() && view.m_nodes[key].subkeys.empty()) view.DeleteSubkey(parent, u"IEXPLORE.EXE");
    }
  }
  return view;
}

RegistryView BuildRegistryView(const std::string& mimeTypesPath, const char* registryFilePath,
                               std::u16string browserDefault, TypesLoad when) {
  return BuildRegistryView(mimeTypesPath, registryFilePath, [&] { return browserDefault; }, when);
}

void RegistryView::AddDeferredType(std::u16string_view extension) {
  // Only names of a dot and at least one more character come from mime.types.
  if (!m_deferredTypes || extension.size() < 2 || extension.front() != u'.') return;
  DeferredTypes& deferred = *m_deferredTypes;
  std::u16string folded = Folded(extension.substr(1));
  if (!deferred.lookedUp.insert(folded).second) return;
  if (!deferred.text) deferred.text = ReadWholeFile(deferred.path).value_or(std::string());
  // The first type listed wins over the built-in one, as when all are read.
  if (std::optional<std::u16string> type = FirstTypeFor(*deferred.text, folded))
    SetValue(CreateSubkey(Root(HKEY_CLASSES_ROOT), extension), kContentType, *type);
}

namespace {

struct PublishedLaunch {
  std::mutex lock;
  std::optional<BrowserLaunch> launch;
};

PublishedLaunch& ThePublishedLaunch() {
  static PublishedLaunch published;
  return published;
}

RegistryView BuildProcessRegistry() {
  BrowserLaunch launch;
  RegistryView view = BuildRegistryView("/etc/mime.types", std::getenv("VELMAR_REGISTRY"), [&launch] {
    if (const std::optional<FoundBrowser> found = FindBrowser(BrowserEnvironment::OfProcess())) {
      launch.family = found->family;
      launch.command = FoundBrowserCommand(*found);
    }
    return launch.command;
  }, TypesLoad::kAtFirstUse);
  if (view.BrowserIsDetected()) {
    PublishedLaunch& published = ThePublishedLaunch();
    std::lock_guard<std::mutex> lock(published.lock);
    published.launch = std::move(launch);
  }
  return view;
}

}  // namespace

std::optional<BrowserLaunch> DetectedBrowserLaunch() {
  PublishedLaunch& published = ThePublishedLaunch();
  std::lock_guard<std::mutex> lock(published.lock);
  return published.launch;
}

namespace {

// The process-wide view: a file type read at its first use changes it, so
// every call holds the lock, whichever thread it comes from.
struct ProcessView {
  std::mutex lock;
  RegistryView view = BuildProcessRegistry();
};

ProcessView& TheProcessView() {
  static ProcessView process;
  return process;
}

// The first key name of a path below a root, as Find reads it.
std::u16string_view FirstKeyName(std::u16string_view path) {
  while (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
  return path.substr(0, path.find(u'\\'));
}

}  // namespace

LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD /*ulOptions*/, REGSAM /*samDesired*/, HKEY* phkResult) {
  ProcessView& process = TheProcessView();
  std::lock_guard<std::mutex> lock(process.lock);
  if (hKey == HKEY_CLASSES_ROOT && lpSubKey != nullptr) process.view.AddDeferredType(FirstKeyName(lpSubKey));
  return process.view.OpenKey(hKey, lpSubKey, phkResult);
}

LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD* lpReserved, DWORD* lpType, BYTE* lpData,
                      DWORD* lpcbData) {
  if (lpReserved != nullptr) return ERROR_INVALID_PARAMETER;
  ProcessView& process = TheProcessView();
  std::lock_guard<std::mutex> lock(process.lock);
  return process.view.QueryValue(hKey, lpValueName, lpType, lpData, lpcbData);
}

LONG RegCloseKey(HKEY hKey) {
  ProcessView& process = TheProcessView();
  std::lock_guard<std::mutex> lock(process.lock);
  return process.view.CloseKey(hKey);
}
