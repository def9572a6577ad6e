#include "platform/WebTypes.h"

#include "platform/WinApi.h"

namespace {

constexpr WebType kWebTypes[] = {
    {TEXT(".html"), TEXT("text/html"), WebTypeUse::kWhereMissing},
    {TEXT(".htm"), TEXT("text/html"), WebTypeUse::kWhereMissing},
    {TEXT(".css"), TEXT("text/css"), WebTypeUse::kOverPlainText},
    {TEXT(".js"), TEXT("text/javascript"), WebTypeUse::kOverPlainText},
    {TEXT(".mjs"), TEXT("text/javascript"), WebTypeUse::kOverPlainText},
    {TEXT(".json"), TEXT("application/json"), WebTypeUse::kWhereMissing},
    {TEXT(".svg"), TEXT("image/svg+xml"), WebTypeUse::kWhereMissing},
    {TEXT(".wasm"), TEXT("application/wasm"), WebTypeUse::kWhereMissing},
    {TEXT(".png"), TEXT("image/png"), WebTypeUse::kDefault},
    {TEXT(".jpg"), TEXT("image/jpeg"), WebTypeUse::kDefault},
    {TEXT(".jpeg"), TEXT("image/jpeg"), WebTypeUse::kDefault},
    {TEXT(".gif"), TEXT("image/gif"), WebTypeUse::kDefault},
    {TEXT(".webp"), TEXT("image/webp"), WebTypeUse::kDefault},
    {TEXT(".ico"), TEXT("image/vnd.microsoft.icon"), WebTypeUse::kDefault},
    {TEXT(".woff"), TEXT("font/woff"), WebTypeUse::kDefault},
    {TEXT(".woff2"), TEXT("font/woff2"), WebTypeUse::kDefault},
    {TEXT(".txt"), TEXT("text/plain"), WebTypeUse::kDefault},
    {TEXT(".xml"), TEXT("application/xml"), WebTypeUse::kDefault},
    {TEXT(".pdf"), TEXT("application/pdf"), WebTypeUse::kDefault},
};

}  // namespace

std::span<const WebType> WebTypes() { return kWebTypes; }

LPCWSTR WebMediaType(LPCWSTR extension, LPCWSTR registryType) {
  for (const WebType& web : kWebTypes) {
    // Defaults only fill the media-type table; here they change nothing.
    if (web.use == WebTypeUse::kDefault || _wcsicmp(extension, web.extension) != 0) continue;
    if (registryType == nullptr) return web.type;
    if (web.use == WebTypeUse::kOverPlainText && _wcsicmp(registryType, TEXT("text/plain")) == 0) return web.type;
    break;
  }
  return registryType;
}
