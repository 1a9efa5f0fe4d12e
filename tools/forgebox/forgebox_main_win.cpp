// forgebox: writes the scrambled settings resource (RCDATA 64832, language neutral), the web
// site address (RCDATA 64833) and the publisher's public key (RCDATA 64834) into a finished
// launcher executable, or prints what it carries.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "core/settings_resource.h"
#include "core/update_signature.h"
#include "os/file.h"
#include "os/unicode.h"
#include "os/win32/wide.h"
#include "tools/forgebox/forgebox_options.h"

namespace {

constexpr WORD kNeutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
const wchar_t* const kRcData = MAKEINTRESOURCEW(10);
const wchar_t* const kSettingsName = MAKEINTRESOURCEW(kSettingsResourceId);
// The web site of the launcher's web buttons, UTF-16LE without terminator.
constexpr WORD kSiteAddressResource = 64833;
const wchar_t* const kSiteName = MAKEINTRESOURCEW(kSiteAddressResource);
// The PEM file's bytes as given, once they proved to hold an Ed25519 public key.
const wchar_t* const kPublicKeyName = MAKEINTRESOURCEW(kPublicKeyResource);

struct Failure {
  std::string message;
};

[[noreturn]] void FailWithSystemError(const std::string& what) {
  throw Failure{what + " failed (system error " + std::to_string(GetLastError()) + ")"};
}

// An executable mapped for reading its resources only; none of its code runs.
class ResourceModule {
 public:
  explicit ResourceModule(const std::u16string& path)
      : module_(LoadLibraryExW(os::Wide(path), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {
    if (!module_) FailWithSystemError("opening " + os::Utf16ToUtf8(path));
  }
  ~ResourceModule() { FreeLibrary(module_); }
  ResourceModule(const ResourceModule&) = delete;
  ResourceModule& operator=(const ResourceModule&) = delete;

  HMODULE Handle() const { return module_; }

 private:
  HMODULE module_;
};

// A pending rewrite of an executable's resources: committed by Commit, dropped otherwise.
class ResourceUpdate {
 public:
  explicit ResourceUpdate(const std::u16string& path)
      : update_(BeginUpdateResourceW(os::Wide(path), FALSE)) {
    if (!update_) FailWithSystemError("BeginUpdateResource on " + os::Utf16ToUtf8(path));
  }
  ~ResourceUpdate() {
    if (update_) EndUpdateResourceW(update_, TRUE);
  }
  ResourceUpdate(const ResourceUpdate&) = delete;
  ResourceUpdate& operator=(const ResourceUpdate&) = delete;

  void Put(const wchar_t* name, WORD language, std::vector<uint8_t>* bytes) {
    void* data = bytes ? bytes->data() : nullptr;
    const DWORD size = bytes ? static_cast<DWORD>(bytes->size()) : 0;
    if (!UpdateResourceW(update_, kRcData, name, language, data, size)) {
      FailWithSystemError("UpdateResource");
    }
  }
  void Commit() {
    HANDLE update = update_;
    update_ = nullptr;
    if (!EndUpdateResourceW(update, FALSE)) FailWithSystemError("EndUpdateResource");
  }

 private:
  HANDLE update_;
};

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR found) {
  reinterpret_cast<std::vector<WORD>*>(found)->push_back(language);
  return TRUE;
}

// Every language under which the executable already carries the RCDATA resource name.
std::vector<WORD> ResourceLanguages(const std::u16string& path, const wchar_t* name) {
  const ResourceModule module(path);
  std::vector<WORD> languages;
  EnumResourceLanguagesW(module.Handle(), kRcData, name, CollectLanguage,
                         reinterpret_cast<LONG_PTR>(&languages));
  return languages;
}

// Replaces the RCDATA resource name by bytes, language neutral. One left under another language
// would make a second resource: every language is removed first.
void Replace(ResourceUpdate& update, const std::vector<WORD>& old_languages, const wchar_t* name,
             std::vector<uint8_t>& bytes) {
  for (const WORD language : old_languages) update.Put(name, language, nullptr);
  update.Put(name, kNeutral, &bytes);
}

std::vector<uint8_t> SiteBytes(const std::u16string& site) {
  if (!site.ends_with(u"/")) {
    std::fputs(
        "forgebox: warning: the site address does not end with \"/\"; the web buttons "
        "append their pages to it\n",
        stderr);
  }
  std::vector<uint8_t> bytes;
  for (const char16_t unit : site) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

std::optional<std::vector<uint8_t>> StampedSettings(const ForgeboxRequest& request) {
  if (!request.texts[1].ends_with(u"/")) {
    std::fputs(
        "forgebox: warning: the address does not end with \"/\"; the launcher will refuse "
        "it\n",
        stderr);
  }
  auto clear = EncodeSettingsTexts(request.texts);
  if (!clear) throw Failure{"a text is longer than 65535 UTF-16 code units"};
  ScrambleSettings(*clear);
  return clear;
}

std::vector<uint8_t> PublicKeyBytes(const std::u16string& file) {
  std::string pem;
  try {
    pem = os::ReadWholeFile(file);
  } catch (const std::exception&) {
    throw Failure{"cannot read the public key " + os::Utf16ToUtf8(file)};
  }
  if (!PublicKey::FromPem(pem)) {
    throw Failure{os::Utf16ToUtf8(file) +
                  " holds no Ed25519 public key in PEM form (make it with \"openssl pkey -in "
                  "private.pem -pubout -out public.pem\")"};
  }
  return {pem.begin(), pem.end()};
}

void StampPublicKey(ResourceUpdate& update, const ForgeboxRequest& request,
                    const std::vector<WORD>& old_keys) {
  if (request.publicKeyFile.empty()) return;
  std::vector<uint8_t> key = PublicKeyBytes(request.publicKeyFile);
  Replace(update, old_keys, kPublicKeyName, key);
}

// A resource type or name as the enumeration hands it over: an integer identifier or a text,
// kept beyond the enumeration.
class ResourceKey {
 public:
  explicit ResourceKey(const wchar_t* key)
      : number_(IS_INTRESOURCE(key) ? reinterpret_cast<ULONG_PTR>(key) : 0),
        text_(IS_INTRESOURCE(key) ? L"" : key) {}
  const wchar_t* Pointer() const { return number_ ? MAKEINTRESOURCEW(number_) : text_.c_str(); }
  bool Is(const wchar_t* key) const {
    return IS_INTRESOURCE(key) ? number_ == reinterpret_cast<ULONG_PTR>(key)
                               : !number_ && text_ == key;
  }

 private:
  ULONG_PTR number_;
  std::wstring text_;
};

struct ResourceCopy {
  ResourceKey type, name;
  WORD language;
  std::vector<uint8_t> bytes;
};

struct ResourceWalk {
  HMODULE module;
  std::vector<ResourceCopy> copies;
};

BOOL CALLBACK CopyLanguage(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR walk) {
  auto& state = *reinterpret_cast<ResourceWalk*>(walk);
  const HRSRC found = FindResourceExW(state.module, type, name, language);
  const HGLOBAL loaded = found ? LoadResource(state.module, found) : nullptr;
  const auto* bytes = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
  if (!bytes) return FALSE;
  state.copies.push_back({ResourceKey(type),
                          ResourceKey(name),
                          language,
                          {bytes, bytes + SizeofResource(state.module, found)}});
  return TRUE;
}

BOOL CALLBACK CopyName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR walk) {
  return EnumResourceLanguagesW(module, type, name, CopyLanguage, walk);
}

BOOL CALLBACK CopyType(HMODULE module, LPWSTR type, LONG_PTR walk) {
  return EnumResourceNamesW(module, type, CopyName, walk);
}

// Removes the RCDATA resource name in every language. Wine does not delete a resource that was
// in the file when the update began (it merges the file's resources back when it commits), so
// the executable's resources are all copied, dropped, and written back without that one.
void RemoveRcData(const std::u16string& path, const wchar_t* name) {
  ResourceWalk walk;
  {
    const ResourceModule module(path);
    walk.module = module.Handle();
    if (!EnumResourceTypesW(module.Handle(), CopyType, reinterpret_cast<LONG_PTR>(&walk))) {
      FailWithSystemError("reading the resources of " + os::Utf16ToUtf8(path));
    }
  }
  const auto removed = [&](const ResourceCopy& copy) {
    return copy.type.Is(kRcData) && copy.name.Is(name);
  };
  if (std::none_of(walk.copies.begin(), walk.copies.end(), removed)) return;
  HANDLE update = BeginUpdateResourceW(os::Wide(path), TRUE);
  if (!update) FailWithSystemError("BeginUpdateResource on " + os::Utf16ToUtf8(path));
  for (ResourceCopy& copy : walk.copies) {
    if (removed(copy)) continue;
    if (!UpdateResourceW(update, copy.type.Pointer(), copy.name.Pointer(), copy.language,
                         copy.bytes.data(), static_cast<DWORD>(copy.bytes.size()))) {
      EndUpdateResourceW(update, TRUE);
      FailWithSystemError("UpdateResource");
    }
  }
  if (!EndUpdateResourceW(update, FALSE)) FailWithSystemError("EndUpdateResource");
}

void Stamp(const ForgeboxRequest& request) {
  const std::vector<WORD> old_settings = ResourceLanguages(request.executable, kSettingsName);
  const std::vector<WORD> old_sites = ResourceLanguages(request.executable, kSiteName);
  const std::vector<WORD> old_keys = ResourceLanguages(request.executable, kPublicKeyName);
  ResourceUpdate update(request.executable);
  StampPublicKey(update, request, old_keys);
  if (request.settings) {
    std::optional<std::vector<uint8_t>> clear = StampedSettings(request);
    Replace(update, old_settings, kSettingsName, *clear);
  }
  if (!request.site.empty()) {
    std::vector<uint8_t> site = SiteBytes(request.site);
    Replace(update, old_sites, kSiteName, site);
  }
  update.Commit();
  if (request.removePublicKey) RemoveRcData(request.executable, kPublicKeyName);
}

std::vector<uint8_t> StoredResource(const std::u16string& path, const wchar_t* name,
                                    bool required) {
  const ResourceModule module(path);
  const HRSRC found = FindResourceW(module.Handle(), name, kRcData);
  if (!found && !required) return {};
  if (!found) throw Failure{os::Utf16ToUtf8(path) + " carries no settings"};
  const HGLOBAL loaded = LoadResource(module.Handle(), found);
  const auto* bytes = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
  if (!bytes) FailWithSystemError("LoadResource");
  return {bytes, bytes + SizeofResource(module.Handle(), found)};
}

void PrintPublicKey(const ForgeboxRequest& request) {
  const std::vector<uint8_t> pem = StoredResource(request.executable, kPublicKeyName, false);
  if (pem.empty()) {
    std::printf("public-key: (none: update lists are not checked)\n");
    return;
  }
  const std::optional<PublicKey> key = PublicKey::FromPem(std::string(pem.begin(), pem.end()));
  std::printf("public-key: %s\n", key ? ("ed25519 " + key->Fingerprint()).c_str()
                                      : "(unreadable: the launcher refuses every update list)");
}

void Print(const ForgeboxRequest& request) {
  std::vector<uint8_t> clear = StoredResource(request.executable, kSettingsName, true);
  ScrambleSettings(clear);
  SettingsTexts texts;
  if (DecodeSettingsTexts(clear, texts) != SettingsDecodeStatus::Ok) {
    throw Failure{"the settings resource is cut short"};
  }
  const char* const labels[kSettingsTextCount] = {"reserved-text", "address",       "shortcut",
                                                  "skip-shortcut", "reserved-flag", "game-path"};
  for (size_t i = 0; i < kSettingsTextCount; ++i) {
    std::printf("%s: %s\n", labels[i], os::Utf16ToUtf8(texts[i]).c_str());
  }
  const std::vector<uint8_t> site = StoredResource(request.executable, kSiteName, false);
  std::u16string address;
  for (size_t i = 0; i + 1 < site.size(); i += 2)
    address.push_back(static_cast<char16_t>(site[i] | (site[i + 1] << 8)));
  std::printf("site: %s\n", site.empty() ? "(the launcher's built-in address)"
                                         : os::Utf16ToUtf8(address).c_str());
  PrintPublicKey(request);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(reinterpret_cast<char16_t*>(argv[i]));
  ForgeboxRequest request;
  const std::string error = ParseForgeboxArguments(arguments, request);
  if (!error.empty()) {
    std::fprintf(stderr, "forgebox: %s\n%s", error.c_str(), kForgeboxUsage);
    return 2;
  }
  try {
    request.print ? Print(request) : Stamp(request);
    return 0;
  } catch (const Failure& failure) {
    std::fprintf(stderr, "forgebox: %s\n", failure.message.c_str());
    return 1;
  }
}
