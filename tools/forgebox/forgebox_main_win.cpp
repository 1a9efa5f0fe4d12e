// forgebox: writes the scrambled settings resource (RCDATA 64832, language neutral) into a
// finished launcher executable, or prints the settings an executable carries.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/settings_resource.h"
#include "os/unicode.h"
#include "os/win32/wide.h"
#include "tools/forgebox/forgebox_options.h"

namespace {

constexpr WORD kNeutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
const wchar_t* const kRcData = MAKEINTRESOURCEW(10);
const wchar_t* const kSettingsName = MAKEINTRESOURCEW(kSettingsResourceId);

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

  void Put(WORD language, std::vector<uint8_t>* bytes) {
    void* data = bytes ? bytes->data() : nullptr;
    const DWORD size = bytes ? static_cast<DWORD>(bytes->size()) : 0;
    if (!UpdateResourceW(update_, kRcData, kSettingsName, language, data, size)) {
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

// Every language under which the executable already carries a settings resource.
std::vector<WORD> SettingsLanguages(const std::u16string& path) {
  const ResourceModule module(path);
  std::vector<WORD> languages;
  EnumResourceLanguagesW(module.Handle(), kRcData, kSettingsName, CollectLanguage,
                         reinterpret_cast<LONG_PTR>(&languages));
  return languages;
}

void Stamp(const ForgeboxRequest& request) {
  if (!request.texts[1].ends_with(u"/")) {
    std::fputs(
        "forgebox: warning: the address does not end with \"/\"; the launcher will refuse "
        "it\n",
        stderr);
  }
  auto clear = EncodeSettingsTexts(request.texts);
  if (!clear) throw Failure{"a text is longer than 65535 UTF-16 code units"};
  ScrambleSettings(*clear);
  // Settings left under another language would make a second resource: remove them all first.
  const std::vector<WORD> old_languages = SettingsLanguages(request.executable);
  ResourceUpdate update(request.executable);
  for (const WORD language : old_languages) update.Put(language, nullptr);
  update.Put(kNeutral, &*clear);
  update.Commit();
}

std::vector<uint8_t> StoredSettings(const std::u16string& path) {
  const ResourceModule module(path);
  const HRSRC found = FindResourceW(module.Handle(), kSettingsName, kRcData);
  if (!found) throw Failure{os::Utf16ToUtf8(path) + " carries no settings"};
  const HGLOBAL loaded = LoadResource(module.Handle(), found);
  const auto* bytes = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
  if (!bytes) FailWithSystemError("LoadResource");
  return {bytes, bytes + SizeofResource(module.Handle(), found)};
}

void Print(const ForgeboxRequest& request) {
  std::vector<uint8_t> clear = StoredSettings(request.executable);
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
