#include "platform/posix/registry/MimeTypes.h"

#include "platform/AsciiFold.h"
#include "platform/posix/os/Utf8Text.h"
#include "platform/posix/os/WholeFile.h"

#include <cstddef>

namespace {

// What a Windows registry names for these common files out of the box and
// many a mime.types lacks: they stand where the file names no type.
const struct {
  const char16_t* extension;
  const char16_t* type;
} kBuiltInTypes[] = {
    {u".png", u"image/png"},
    {u".jpg", u"image/jpeg"},
    {u".jpeg", u"image/jpeg"},
    {u".gif", u"image/gif"},
    {u".webp", u"image/webp"},
    {u".ico", u"image/vnd.microsoft.icon"},
    {u".woff", u"font/woff"},
    {u".woff2", u"font/woff2"},
    {u".txt", u"text/plain"},
    {u".xml", u"application/xml"},
    {u".pdf", u"application/pdf"},
};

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

// Whether a word of mime.types names the extension (folded, without the dot)
// as AddMimeTypes would key it.
bool NamesExtension(std::string_view word, std::u16string_view folded) {
  for (unsigned char c : word)
    if (c >= 0x80) return RegistryView::Folded(FromUtf8(word)) == folded;
  if (word.size() != folded.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    const char c = word[k];
    if (AsciiLower(c) != folded[k]) return false;
  }
  return true;
}

}  // namespace

void SetTypeUnlessKnown(RegistryView& view, std::u16string_view extension, std::u16string_view type) {
  const RegistryView::KeyId key = view.CreateSubkey(RegistryView::Root(HKEY_CLASSES_ROOT), extension);
  if (view.Value(key, kContentType) == nullptr) view.SetValue(key, kContentType, type);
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

std::optional<std::u16string> FirstTypeFor(std::string_view text, std::u16string_view folded) {
  std::optional<std::u16string> found;
  ForEachExtension(text, [&](std::string_view type, std::string_view word) {
    if (!NamesExtension(word, folded)) return true;
    found = FromUtf8(type);
    return false;
  });
  return found;
}

void AddBuiltInTypes(RegistryView& view) {
  for (const auto& entry : kBuiltInTypes) SetTypeUnlessKnown(view, entry.extension, entry.type);
}
