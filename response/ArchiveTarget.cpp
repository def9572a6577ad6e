#include "response/ArchiveTarget.h"

#include "platform/WinApi.h"
#include "res/resource.h"
#include "response/CContentArchive.h"

#include <string>
#include <vector>

namespace {

std::string Utf8Of(const CString& text) {
  if (text.IsEmpty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, text.GetLength(), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, text.GetLength(), bytes.data(), n, nullptr, nullptr);
  return bytes;
}

CString WideOf(const std::string& bytes) {
  if (bytes.empty()) return CString();
  const int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::vector<WCHAR> units(static_cast<size_t>(n > 0 ? n : 0));
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), units.data(), n);
  return CString(units.data(), static_cast<int>(units.size()));
}

std::string Joined(const std::vector<std::string>& parts, size_t count) {
  std::string name;
  for (size_t k = 0; k < count; ++k) {
    if (k > 0) name += '/';
    name += parts[k];
  }
  return name;
}

}  // namespace

Target ResolveArchiveTarget(const CString& url, const SiteConfig& site, const CContentArchive& archive) {
  Target target;
  // As long as a path below a folder may be; a longer URL is refused as it is there.
  if (url.GetLength() >= MAX_PATH) {
    target.status = 400;
    return target;
  }
  // The names the URL walks, with "." and ".." taken as the file system
  // takes them; either separator counts, as in a folder on Windows.
  std::vector<std::string> parts;
  const std::string path = Utf8Of(url);
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find_first_of(kPathSeparator == u'\\' ? "/\\" : "/", start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) {
        target.status = 400;
        return target;
      }
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  for (const std::string& part : parts) {
    if (part[0] == '.') {
      target.status = 403;
      return target;
    }
  }

  const ArchiveIndex& index = archive.Index();
  const std::string name = Joined(parts, parts.size());
  if (const ArchiveEntry* entry = index.Find(name, kNamesIgnoreCase)) {
    target.entry = entry;
    target.filePath = WideOf(std::string(entry->Name()));
    return target;
  }
  if (index.IsFolder(name, kNamesIgnoreCase)) {
    if (const ArchiveEntry* entry = FindDefaultEntry(index, name)) {
      target.status = 302;
      std::string path = "/";
      path += entry->Name();
      target.location = UrlForServerPath(WideOf(path), site);
      return target;
    }
    target.status = 403;
    return target;
  }
  // Up to the first name that exists: an entry there is the target (the rest
  // of the URL is ignored); a folder means the name below it is missing.
  for (size_t count = parts.size(); count-- > 0;) {
    const std::string above = Joined(parts, count);
    if (const ArchiveEntry* entry = index.Find(above, kNamesIgnoreCase)) {
      target.entry = entry;
      target.filePath = WideOf(std::string(entry->Name()));
      return target;
    }
    if (index.IsFolder(above, kNamesIgnoreCase)) break;
  }
  target.status = 404;
  return target;
}

const ArchiveEntry* FindDefaultEntry(const ArchiveIndex& index, const std::string& folder) {
  CString list;
  list.LoadString(IDS_DEFAULT_DOCUMENTS);
  const std::string names = Utf8Of(list);
  for (size_t start = 0; start < names.size();) {
    size_t end = names.find('\n', start);
    if (end == std::string::npos) end = names.size();
    const std::string document = (folder.empty() ? "" : folder + "/") + names.substr(start, end - start);
    start = end + 1;
    if (const ArchiveEntry* entry = index.Find(document, kNamesIgnoreCase)) return entry;
  }
  return nullptr;
}
