#include "platform/posix/registry/RegistryView.h"

#include "platform/AsciiFold.h"
#include "platform/WinApi.h"
#include "platform/posix/registry/MimeTypes.h"
#include "platform/posix/os/WholeFile.h"

#include <cstdint>
#include <cstring>
#include <iterator>

namespace {

// Opened keys are small numbers well below the predefined handles, so that the
// two never meet.
constexpr uintptr_t kFirstKeyHandle = 0x10000;

// A root's place in this array is its KeyId, and the constructor makes one node per entry, so the
// roots are nodes 0 to 2 and the first key created is 3.
const HKEY kRoots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};

constexpr char16_t kBrowserKeyPath[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\IEXPLORE.EXE";

// A null name or path is read as the empty one, meaning the default value or the key itself.
std::u16string_view Terminated(LPCWSTR text) { return text ? std::u16string_view(text) : std::u16string_view(); }

// Whether name, with its letters folded, is folded: a name as the view keeps it.
bool IsFoldedName(std::u16string_view folded, std::u16string_view name) {
  if (folded.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (AsciiLower(name[i]) != folded[i]) return false;
  return true;
}

}  // namespace

RegistryView::RegistryView() : m_nodes(std::size(kRoots)) {}

RegistryView::KeyId RegistryView::Root(HKEY predefined) {
  for (KeyId k = 0; k < std::size(kRoots); ++k)
    if (kRoots[k] == predefined) return k;
  return kNoKey;
}

RegistryView::KeyId RegistryView::Subkey(KeyId parent, std::u16string_view name) const {
  const auto& subkeys = m_nodes[parent].subkeys;
  const auto found = subkeys.find(name);
  return found == subkeys.end() ? kNoKey : found->second;
}

RegistryView::KeyId RegistryView::Find(KeyId from, std::u16string_view path) const {
  KeyId key = from;
  // The test for kNoKey has to stop the walk at a missing part, because Subkey uses the id as an
  // index without checking it. An empty path gives back the starting key.
  while (key != kNoKey && !path.empty()) {
    const size_t end = path.find(u'\\');
    const std::u16string_view name = path.substr(0, end);
    if (!name.empty()) key = Subkey(key, name);
    path.remove_prefix(end == std::u16string_view::npos ? path.size() : end + 1);
  }
  return key;
}

size_t RegistryView::ValueIndex(const std::vector<NamedValue>& values, std::u16string_view name) {
  size_t index = 0;
  while (index < values.size() && !IsFoldedName(values[index].name, name)) ++index;
  return index;
}

const std::u16string* RegistryView::Value(KeyId key, std::u16string_view name) const {
  const auto& values = m_nodes[key].values;
  const size_t index = ValueIndex(values, name);
  return index < values.size() ? &values[index].text : nullptr;
}

RegistryView::KeyId RegistryView::CreateSubkey(KeyId parent, std::u16string_view name) {
  const KeyId existing = Subkey(parent, name);
  if (existing != kNoKey) return existing;
  m_nodes.emplace_back();
  const KeyId created = m_nodes.size() - 1;
  // The parent is indexed anew after emplace_back, which may move the nodes; a reference taken
  // before it would dangle.
  m_nodes[parent].subkeys.emplace(Folded(name), created);
  return created;
}

// Cuts the link from the parent but leaves the node in the vector, so ids and handles already
// given out still index a node. The same name created again gets a new id.
void RegistryView::DeleteSubkey(KeyId parent, std::u16string_view name) { m_nodes[parent].subkeys.erase(Folded(name)); }

void RegistryView::SetValue(KeyId key, std::u16string_view name, std::u16string_view text) {
  if (key == m_browserMark && name.empty()) m_browserMark = kNoKey;
  auto& values = m_nodes[key].values;
  const size_t index = ValueIndex(values, name);
  if (index < values.size())
    values[index].text = text;
  else
    values.push_back({Folded(name), std::u16string(text)});
}

void RegistryView::DeleteValue(KeyId key, std::u16string_view name) {
  if (key == m_browserMark && name.empty()) m_browserMark = kNoKey;
  auto& values = m_nodes[key].values;
  const size_t index = ValueIndex(values, name);
  if (index < values.size()) values.erase(values.begin() + static_cast<std::ptrdiff_t>(index));
}

bool RegistryView::BrowserMarkStands() const {
  // A key deleted and made anew by the file is another key.
  return m_browserMark != kNoKey && Find(Root(HKEY_LOCAL_MACHINE), kBrowserKeyPath) == m_browserMark &&
         Value(m_browserMark, u"") != nullptr;
}

RegistryView::KeyId RegistryView::FromHandle(HKEY key) const {
  const KeyId root = Root(key);
  if (root != kNoKey) return root;
  const uintptr_t value = reinterpret_cast<uintptr_t>(key);
  // The lower bound is tested first because the unsigned subtraction would wrap below it. With 3
  // nodes, 0x10002 is accepted and 0x10003 is not.
  if (value < kFirstKeyHandle || value - kFirstKeyHandle >= m_nodes.size()) return kNoKey;
  return value - kFirstKeyHandle;
}

// Roots get such a handle too: opening HKEY_LOCAL_MACHINE with an empty path gives 0x10002, which
// FromHandle turns back into 2.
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
  // Counted in bytes and with the terminating null: "abc" needs (3 + 1) * 2 = 8.
  const DWORD size = static_cast<DWORD>((text->size() + 1) * sizeof(char16_t));
  if (dataSize == nullptr) return ERROR_SUCCESS;
  // Saved before the needed size overwrites it. That size is reported even when the buffer is too
  // small, so the caller can ask again with a larger one.
  const DWORD room = *dataSize;
  *dataSize = size;
  if (data == nullptr) return ERROR_SUCCESS;
  if (room < size) return ERROR_MORE_DATA;
  std::memcpy(data, text->c_str(), size);
  return ERROR_SUCCESS;
}

// Opening a key counts and allocates nothing, so there is nothing to release, and the handle still
// works afterwards.
LONG RegistryView::CloseKey(HKEY key) const { return FromHandle(key) == kNoKey ? ERROR_INVALID_HANDLE : ERROR_SUCCESS; }

size_t RegistryView::FoldedHash::operator()(std::u16string_view name) const {
  // FNV-1a over the folded units.
  uint64_t hash = 14695981039346656037ULL;
  for (const char16_t c : name) hash = (hash ^ AsciiLower(c)) * 1099511628211ULL;
  return static_cast<size_t>(hash);
}

bool RegistryView::FoldedEqual::operator()(std::u16string_view a, std::u16string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

std::u16string RegistryView::Folded(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) c = AsciiLower(c);
  return folded;
}

void RegistryView::AddDeferredType(std::u16string_view extension) {
  // Only names of a dot and at least one more character come from mime.types.
  if (!m_deferredTypes || extension.size() < 2 || extension.front() != u'.') return;
  DeferredTypes& deferred = *m_deferredTypes;
  const std::u16string_view name = extension.substr(1);
  if (deferred.lookedUp.find(name) != deferred.lookedUp.end()) return;
  const std::u16string folded = Folded(name);
  deferred.lookedUp.insert(folded);
  if (!deferred.text) deferred.text = ReadWholeFile(deferred.path).value_or(std::string());
  // The first type listed wins over the built-in one, as when all are read.
  if (std::optional<std::u16string> type = FirstTypeFor(*deferred.text, folded))
    SetValue(CreateSubkey(Root(HKEY_CLASSES_ROOT), extension), kContentType, *type);
}
