// Resources from the running executable's own resource section.
#include <windows.h>

#include "os/win32/wide.h"
#include "toolkit/resources.h"

namespace {

const wchar_t* NativeName(const ResourceId& id) {
  return id.IsNumber() ? MAKEINTRESOURCEW(id.Number()) : os::Wide(id.Name());
}

}  // namespace

RcData FindRcData(const ResourceId& id) {
  // Resource memory belongs to the module and stays mapped while it is loaded: there is nothing
  // to release (FreeResource does nothing on 32- and 64-bit Windows).
  const HMODULE module = GetModuleHandleW(nullptr);
  const HRSRC found = FindResourceW(module, NativeName(id), MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (!found) return {ResourceStatus::NotFound, {}};
  const HGLOBAL loaded = LoadResource(module, found);
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return {ResourceStatus::NotLoadable, {}};
  const DWORD size = SizeofResource(module, found);
  return {ResourceStatus::Ok, {static_cast<const uint8_t*>(bytes), size}};
}

std::u16string LoadResourceString(unsigned id) {
  // With a buffer size of 0 LoadStringW hands out a pointer to the read-only text itself, so a
  // text of any length comes through whole.
  const wchar_t* text = nullptr;
  const int length =
      LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<wchar_t*>(&text), 0);
  if (length <= 0 || !text) return {};
  return os::FromWide(text, static_cast<size_t>(length));
}
