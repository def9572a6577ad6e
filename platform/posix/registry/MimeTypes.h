// The file types of a mime.types text, and those of common files that a
// Windows registry names where it has none: each as HKEY_CLASSES_ROOT\.<ext>
// with a "Content Type" value.
#pragma once

#include "platform/posix/registry/RegistryView.h"

#include <optional>
#include <string>
#include <string_view>

inline constexpr char16_t kContentType[] = u"Content Type";

// Gives the extension (with its dot) the type, unless it has one already.
void SetTypeUnlessKnown(RegistryView& view, std::u16string_view extension, std::u16string_view type);

// Every extension that the mime.types file at path lists, with the first type
// listed for it; nothing when the file cannot be read.
void AddMimeTypes(RegistryView& view, const std::string& path);

// The first type that a mime.types text lists for the extension (folded, as
// RegistryView::Folded makes it, without the dot): the one AddMimeTypes keeps.
std::optional<std::u16string> FirstTypeFor(std::string_view text, std::u16string_view folded);

// The types a Windows registry names for common images, fonts, text, XML and
// PDF files, for those of these extensions still without one.
void AddBuiltInTypes(RegistryView& view);
