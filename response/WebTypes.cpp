#include "response/WebTypes.h"

#include "platform/CString.h"
#include "platform/WinApi.h"

namespace {

const struct {
  CString::View extension;  // with its leading '.'
  LPCWSTR type;
  WebTypeUse use;
} kWebTypes[] = {
    {TEXT(".html"), TEXT("text/html"), WebTypeUse::kWhereMissing},
    {TEXT(".htm"), TEXT("text/html"), WebTypeUse::kWhereMissing},
    {TEXT(".css"), TEXT("text/css"), WebTypeUse::kOverPlainText},
    {TEXT(".js"), TEXT("text/javascript"), WebTypeUse::kOverPlainText},
    {TEXT(".mjs"), TEXT("text/javascript"), WebTypeUse::kOverPlainText},
    {TEXT(".json"), TEXT("application/json"), WebTypeUse::kWhereMissing},
    {TEXT(".svg"), TEXT("image/svg+xml"), WebTypeUse::kWhereMissing},
    {TEXT(".wasm"), TEXT("application/wasm"), WebTypeUse::kWhereMissing},
};

}  // namespace

LPCWSTR WebMediaType(LPCWSTR extension, LPCWSTR registryType) {
  // Only an extension of the same length can match, which tells most of the
  // table apart before any letters are compared.
  const size_t length = extension != nullptr ? CString::View(extension).size() : 0;
  for (const auto& web : kWebTypes) {
    if (web.extension.size() != length || _wcsicmp(extension, web.extension.data()) != 0) continue;
    if (registryType == nullptr) return web.type;
    if (web.use == WebTypeUse::kOverPlainText && _wcsicmp(registryType, TEXT("text/plain")) == 0) return web.type;
    break;
  }
  return registryType;
}
