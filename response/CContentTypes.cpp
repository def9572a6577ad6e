#include "response/CContentTypes.h"

#include "platform/FileTypes.h"
#include "response/ContentCoding.h"
#include "response/ContentType.h"

#include <utility>

namespace {

// Fallback types are the coding table's literals, compared by their text.
bool SameFallback(LPCWSTR a, LPCWSTR b) {
  if (a == nullptr || b == nullptr) return a == b;
  return CString::View(a) == CString::View(b);
}

}  // namespace

BOOL CContentTypes::Find(const CString& path, const StoredCoding& stored, CString::View& type) {
  const CString::View name = TypeName(path, stored);
  for (const KeptType& kept : m_types) {
    if (CString::View(kept.name.Str()) != name || !SameFallback(kept.fallbackType, stored.fallbackType)) continue;
    type = kept.type.Str();
    return kept.found;
  }
  CString looked;
  const BOOL found = LookupContentType(path, stored, looked);
  if (m_types.size() < kMaxTypes && FileTypesStayFixed()) {
    m_types.push_back({CString(name.data(), static_cast<int>(name.size())), stored.fallbackType, found,
                       std::move(looked)});
    type = m_types.back().type.Str();
  } else {
    m_unkept = std::move(looked);
    type = m_unkept.Str();
  }
  return found;
}
