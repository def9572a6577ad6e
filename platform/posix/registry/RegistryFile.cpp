/*
 * Turns the text of a regedit export into edits of a RegistryView. The bytes are read whole,
 * decoded to UTF-16 and cut into lines, which are applied as key lines or value lines. State that
 * outlives a line links the two kinds: a key line leaves behind the key that the value lines after
 * it edit, and a typed value can leave a mark that its continuation lines are to be skipped. The
 * lines must therefore be taken in file order. A line that is not understood does not stop the
 * reading of the rest.
 */
#include "platform/posix/registry/RegistryFile.h"

#include "platform/WinApi.h"
#include "platform/posix/os/Utf8Text.h"
#include "platform/posix/os/WholeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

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
    // The low byte comes first: 41 00 becomes U+0041. An odd byte left at the end is dropped,
    // since k + 1 must still lie inside the file.
    for (size_t k = 2; k + 1 < bytes.size(); k += 2)
      text += static_cast<char16_t>(static_cast<unsigned char>(bytes[k]) |
                                    (static_cast<unsigned char>(bytes[k + 1]) << 8));
    return text;
  }
  // A file shorter than three bytes compares unequal here and is left whole.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  return FromUtf8(bytes);
}

// A quoted string at the start of text, with \\ and \" as its escapes (any
// other backslash stands for itself); the rest of text follows it.
std::optional<std::u16string> TakeQuoted(std::u16string_view& text) {
  // The caller's text is shortened on success alone. Both failures leave it as it was, and
  // ApplyValueLine then looks at its first character to tell a typed value from a broken string.
  if (text.empty() || text.front() != u'"') return std::nullopt;
  std::u16string out;
  for (size_t k = 1; k < text.size(); ++k) {
    const char16_t c = text[k];
    if (c == u'"') {
      text.remove_prefix(k + 1);
      return out;
    }
    // Stepping over the backslash adds the character behind it instead, so that an escaped quote
    // does not end the string: "a\"b\c" gives a"b\c.
    if (c == u'\\' && k + 1 < text.size() && (text[k + 1] == u'\\' || text[k + 1] == u'"')) ++k;
    out += text[k];
  }
  return std::nullopt;
}

class RegistryFileReader {
 public:
  RegistryFileReader(RegistryView& view, const char* path, RegistryFileWarnings warnings)
      : m_view(view), m_path(path), m_warnings(warnings) {}

  // Whether a key line of the file named HKEY_CLASSES_ROOT, where the file
  // types live.
  bool NamedClassesRoot() const { return m_namedClassesRoot; }

  void Apply() {
    // Cleared so that a failure which sets no errno is not reported with the reason of an earlier
    // one.
    errno = 0;
    const std::optional<std::u16string> text = ReadText(m_path);
    if (!text) {
      const int error = errno;
      if (m_warnings == RegistryFileWarnings::kQuiet) return;
      std::fprintf(stderr, "velmar: registry file %s: cannot be read%s%s\n", m_path, error ? ": " : "",
                   error ? std::strerror(error) : "");
      return;
    }
    std::u16string_view rest = *text;
    for (int number = 1; !rest.empty(); ++number) {
      const size_t end = rest.find(u'\n');
      std::u16string_view line = rest.substr(0, end);
      // The last line may lack its newline; the rest is then used up whole, which ends the loop.
      rest.remove_prefix(end == std::u16string_view::npos ? rest.size() : end + 1);
      if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
      m_number = number;
      line = Trimmed(line);
      if (number == 1) {
        if (line == u"Windows Registry Editor Version 5.00" || line == u"REGEDIT4") continue;
        // After this warning the line still goes on to ApplyLine, so a key on the first line of a
        // file without a header counts.
        Warn("the first line is not \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"");
      }
      ApplyLine(line);
    }
  }

 private:
  void Warn(const char* what) const {
    if (m_warnings == RegistryFileWarnings::kQuiet) return;
    std::fprintf(stderr, "velmar: registry file %s line %d: %s\n", m_path, m_number, what);
  }

  void ApplyLine(std::u16string_view line) {
    // The further lines of a value spread over several lines (only binary
    // values are, and those were already reported).
    if (m_continued) {
      // The line is already trimmed, so blanks after the backslash do not hide it. The first line
      // without one, an empty line included, ends the value and is itself skipped.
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
    // Reset before any check, so that after a rejected key line or a deletion the values that
    // follow do not land in the key opened earlier.
    m_key = RegistryView::kNoKey;
    m_keyLineSeen = true;  // values after a key line that failed are not reported one by one
    if (line.size() < 2 || line.back() != u']') return Warn("not understood");
    std::u16string_view path = line.substr(1, line.size() - 2);
    const bool remove = !path.empty() && path.front() == u'-';
    if (remove) path.remove_prefix(1);

    std::vector<std::u16string_view> names;
    // HKCU\Software\X gives HKCU, Software and X. At least one name is pushed even for an empty
    // path, so names.front() below exists. Two backslashes in a row, or one at the end, give an
    // empty name, which is rejected further down.
    for (;;) {
      const size_t end = path.find(u'\\');
      names.push_back(path.substr(0, end));
      if (end == std::u16string_view::npos) break;
      path.remove_prefix(end + 1);
    }
    const RegistryView::KeyId root = RootNamed(names.front());
    if (root == RegistryView::kNoKey) return Warn("not understood (unknown root key)");
    // Set ahead of the remaining checks, so a deletion under this root counts too, as does a line
    // then rejected for an empty key name.
    if (root == RegistryView::Root(HKEY_CLASSES_ROOT)) m_namedClassesRoot = true;
    names.erase(names.begin());
    for (std::u16string_view name : names)
      if (name.empty()) return Warn("not understood (empty key name)");

    if (remove) {
      if (names.empty()) return Warn("not understood (a root key cannot be deleted)");
      RegistryView::KeyId parent = root;
      // Walks with Subkey, not CreateSubkey, so that deleting a key whose parents are missing adds
      // nothing to the view.
      for (size_t k = 0; k + 1 < names.size() && parent != RegistryView::kNoKey; ++k)
        parent = m_view.Subkey(parent, names[k]);
      if (parent != RegistryView::kNoKey) m_view.DeleteSubkey(parent, names.back());
      return;
    }
    RegistryView::KeyId key = root;
    // With no names after the root, the root itself becomes the open key.
    for (std::u16string_view name : names) key = m_view.CreateSubkey(key, name);
    m_key = key;
  }

  void ApplyValueLine(std::u16string_view line) {
    std::u16string name;
    // The @ form leaves name empty, which is how the view names a key's default value.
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
    // A bare - asks for deletion and leaves text unset; "-" in quotes is an ordinary string of one
    // character.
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
    // Tested after the parsing, so a malformed value is reported even where no key is open, while
    // a well-formed one after a failed or deleting key line is dropped in silence.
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
    // Folding gives lower case, so the names compared below must be written in lower case.
    const std::u16string folded = RegistryView::Folded(name);
    if (folded == u"hkey_classes_root" || folded == u"hkcr") return RegistryView::Root(HKEY_CLASSES_ROOT);
    if (folded == u"hkey_current_user" || folded == u"hkcu") return RegistryView::Root(HKEY_CURRENT_USER);
    if (folded == u"hkey_local_machine" || folded == u"hklm") return RegistryView::Root(HKEY_LOCAL_MACHINE);
    return RegistryView::kNoKey;
  }

  RegistryView& m_view;
  // Borrowed, not copied: the string must outlive the reader.
  const char* m_path;
  RegistryFileWarnings m_warnings;
  bool m_namedClassesRoot = false;
  int m_number = 0;
  RegistryView::KeyId m_key = RegistryView::kNoKey;
  bool m_keyLineSeen = false;
  bool m_continued = false;
};

}  // namespace

bool ApplyRegistryFile(RegistryView& view, const char* path, RegistryFileWarnings warnings) {
  RegistryFileReader reader(view, path, warnings);
  // Must run before NamedClassesRoot is asked, since it sets the answer; for a file that cannot be
  // read the answer stays false.
  reader.Apply();
  return reader.NamedClassesRoot();
}
