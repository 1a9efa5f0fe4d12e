// forgebox: writes the scrambled settings resource (RCDATA 64832, language neutral), the web
// site address (RCDATA 64833), the publisher's public key (RCDATA 64834), the game's name (RCDATA
// 64835), the number of connections per delivery (RCDATA 64836) and a skin (the image pack
// RCDATA 1, the window pictures RCDATA "TMAINFORM") into a finished launcher executable, or
// prints what it carries. Every value is checked before the file is touched: a refused call
// (exit code 1, or 2 for a malformed command line) leaves it as it was; a successful one prints
// one line naming what it wrote.
#include <windows.h>

#include <cstdio>
#include <openssl/evp.h>
#include <optional>
#include <string>
#include <vector>

#include "core/connections_resource.h"
#include "core/download_settings.h"
#include "core/name_resource.h"
#include "core/png_pack.h"
#include "core/settings_resource.h"
#include "core/site_resource.h"
#include "core/update_signature.h"
#include "os/file.h"
#include "os/system_error.h"
#include "os/unicode.h"
#include "os/win32/wide.h"
#include "tools/forgebox/forgebox_options.h"
#include "tools/packer/pack_check.h"

namespace {

constexpr WORD kNeutral = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
const wchar_t* const kRcData = MAKEINTRESOURCEW(10);
const wchar_t* const kSettingsName = MAKEINTRESOURCEW(kSettingsResourceId);
// The web site of the launcher's web buttons, UTF-16LE without terminator.
const wchar_t* const kSiteName = MAKEINTRESOURCEW(kSiteAddressResource);
// The skin's packs, which replace the ones the build put in.
const wchar_t* const kImagePackName = MAKEINTRESOURCEW(1);
const wchar_t* const kWindowPicturesName = L"TMAINFORM";
// The PEM file's bytes as given, once they proved to hold an Ed25519 public key.
const wchar_t* const kPublicKeyName = MAKEINTRESOURCEW(kPublicKeyResource);
// The game's name, UTF-16LE without terminator.
const wchar_t* const kGameNameName = MAKEINTRESOURCEW(kGameNameResource);
// The number of connections per delivery, decimal digits in UTF-16LE without terminator.
const wchar_t* const kConnectionsName = MAKEINTRESOURCEW(kConnectionsResource);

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
    if (module_) return;
    // The system's own text for this case names no file; the operator needs the file named.
    if (GetLastError() == ERROR_BAD_EXE_FORMAT) {
      throw Failure{os::Utf16ToUtf8(path) + " is not a Windows executable"};
    }
    FailWithSystemError("opening " + os::Utf16ToUtf8(path));
  }
  ~ResourceModule() { FreeLibrary(module_); }
  ResourceModule(const ResourceModule&) = delete;
  ResourceModule& operator=(const ResourceModule&) = delete;

  HMODULE Handle() const { return module_; }

 private:
  HMODULE module_;
};

// A resource type or name: an integer identifier or a string.
class ResourceName {
 public:
  explicit ResourceName(const wchar_t* name)
      : id_(IS_INTRESOURCE(name) ? LOWORD(reinterpret_cast<ULONG_PTR>(name)) : 0),
        text_(IS_INTRESOURCE(name) ? L"" : name) {}
  const wchar_t* Get() const { return id_ ? MAKEINTRESOURCEW(id_) : text_.c_str(); }
  friend bool operator==(const ResourceName&, const ResourceName&) = default;

 private:
  WORD id_;
  std::wstring text_;
};

struct ExeResource {
  ResourceName type;
  ResourceName name;
  WORD language;
  std::vector<uint8_t> bytes;
};

BOOL CALLBACK CollectResource(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language,
                              LONG_PTR context) {
  auto& collected = *reinterpret_cast<std::vector<ExeResource>*>(context);
  const HRSRC found = FindResourceExW(module, type, name, language);
  const HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const auto* bytes = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
  if (!bytes) return FALSE;
  collected.push_back({ResourceName(type),
                       ResourceName(name),
                       language,
                       {bytes, bytes + SizeofResource(module, found)}});
  return TRUE;
}

BOOL CALLBACK CollectName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR context) {
  return EnumResourceLanguagesW(module, type, name, CollectResource, context);
}

BOOL CALLBACK CollectType(HMODULE module, LPWSTR type, LONG_PTR context) {
  return EnumResourceNamesW(module, type, CollectName, context);
}

// Every resource of the executable, with its bytes.
std::vector<ExeResource> AllResources(const std::u16string& path) {
  const ResourceModule module(path);
  std::vector<ExeResource> collected;
  if (!EnumResourceTypesW(module.Handle(), CollectType, reinterpret_cast<LONG_PTR>(&collected))) {
    FailWithSystemError("reading the resources of " + os::Utf16ToUtf8(path));
  }
  return collected;
}

// The executable's resources written anew: every one it had, except the RCDATA resources being
// replaced (in whatever language they were), and those once each, language neutral. Rewriting
// the whole set is what makes a replaced resource go: UpdateResourceW's removal of a resource
// the file already holds has no effect under Wine 8, which left the build's en-US image pack
// beside the new neutral one.
class ResourceRewrite {
 public:
  explicit ResourceRewrite(const std::u16string& path) : path_(path) {}

  void Replace(const wchar_t* name, std::vector<uint8_t> bytes) {
    replacements_.push_back(
        {ResourceName(kRcData), ResourceName(name), kNeutral, std::move(bytes)});
  }
  // The RCDATA resource name goes, in every language, and nothing takes its place.
  void Remove(const wchar_t* name) { removals_.push_back(ResourceName(name)); }

  void Commit() {
    std::vector<ExeResource> kept;
    for (ExeResource& resource : AllResources(path_)) {
      if (!IsReplaced(resource)) kept.push_back(std::move(resource));
    }
    const HANDLE update = BeginUpdateResourceW(os::Wide(path_), TRUE);
    if (!update) FailWithSystemError("BeginUpdateResource on " + os::Utf16ToUtf8(path_));
    for (std::vector<ExeResource>* list : {&kept, &replacements_}) {
      for (ExeResource& resource : *list) {
        if (!UpdateResourceW(update, resource.type.Get(), resource.name.Get(), resource.language,
                             resource.bytes.data(), static_cast<DWORD>(resource.bytes.size()))) {
          const DWORD error = GetLastError();
          EndUpdateResourceW(update, TRUE);
          SetLastError(error);
          FailWithSystemError("UpdateResource");
        }
      }
    }
    if (!EndUpdateResourceW(update, FALSE)) FailWithSystemError("EndUpdateResource");
  }

 private:
  bool IsReplaced(const ExeResource& resource) const {
    for (const ExeResource& replacement : replacements_) {
      if (resource.type == replacement.type && resource.name == replacement.name) return true;
    }
    for (const ResourceName& removed : removals_) {
      if (resource.type == ResourceName(kRcData) && resource.name == removed) return true;
    }
    return false;
  }

  std::u16string path_;
  std::vector<ExeResource> replacements_;
  std::vector<ResourceName> removals_;
};

std::vector<uint8_t> SiteBytes(const std::u16string& site) {
  if (!site.ends_with(u"/")) {
    std::fputs(
        "forgebox: warning: the site address does not end with \"/\"; the web buttons "
        "append their pages to it\n",
        stderr);
  }
  return SiteResourceBytes(site);
}

// Why the launcher could not use the update server's address, or empty. It refuses at every
// start an address without the final "/" (the paths of the client's files are appended to it),
// and only http:// and https:// reach the transfer library by design.
std::string AddressDefect(const std::u16string& address) {
  const std::string shown = "the address \"" + os::Utf16ToUtf8(address) + "\"";
  if (!IsWebAddress(address)) return shown + " is not an http:// or https:// address";
  const size_t server = address.find(u"://") + 3;
  if (server == address.size() || address[server] == u'/') return shown + " names no server";
  if (!address.ends_with(u"/")) {
    return shown + " does not end with \"/\"; the launcher would refuse it at every start";
  }
  return {};
}

std::vector<uint8_t> NameBytes(const std::u16string& name) {
  const std::string defect = GameNameDefect(name);
  if (!defect.empty()) throw Failure{"--name refused: " + defect};
  return NameResourceBytes(name);
}

std::vector<uint8_t> ConnectionsBytes(const std::u16string& text) {
  const std::optional<uint32_t> count = ParseConnections(text);
  if (!count) {
    throw Failure{"--connections refused: \"" + os::Utf16ToUtf8(text) + "\" " +
                  ConnectionsDefect(text)};
  }
  return ConnectionsResourceBytes(*count);
}

std::optional<std::vector<uint8_t>> StampedSettings(const ForgeboxRequest& request) {
  const std::string defect = AddressDefect(request.texts[1]);
  if (!defect.empty()) throw Failure{defect};
  auto clear = EncodeSettingsTexts(request.texts);
  if (!clear) throw Failure{"a text is longer than 65535 UTF-16 code units"};
  ScrambleSettings(*clear);
  return clear;
}

// The pack file's bytes, refused when the launcher could not use them: it would end at once on
// the player's machine, or show a window with pictures missing.
std::vector<uint8_t> CheckedPack(const std::u16string& path, bool windowPictures) {
  std::string bytes;
  try {
    bytes = os::ReadWholeFile(path);
  } catch (const os::SystemError& error) {
    throw Failure{"cannot read " + std::string(error.what())};
  }
  std::vector<uint8_t> pack(bytes.begin(), bytes.end());
  const std::vector<std::string> defects =
      windowPictures ? CheckWindowPictures(pack) : CheckImagePack(pack);
  if (!defects.empty()) {
    std::string message = os::Utf16ToUtf8(path) + " is not a pack the launcher can use:";
    for (const std::string& defect : defects) message += "\n  " + defect;
    throw Failure{message + "\n(nothing was written)"};
  }
  return pack;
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

// A byte count with thousands separators, as the operator reads sizes: "123,456".
std::string GroupedDigits(size_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped.push_back(',');
    grouped.push_back(digits[i]);
  }
  return grouped;
}

// What a stamp writes, named in its one line of success.
class StampSummary {
 public:
  void Written(const std::string& what) { Add(written_, what); }
  void WrittenPack(const std::string& what, const std::vector<uint8_t>& pack) {
    Written(what + " (" + GroupedDigits(pack.size()) + " bytes)");
  }
  void Removed(const std::string& what) { Add(removed_, what); }

  std::string Line(const std::u16string& executable) const {
    std::string line = "forgebox: " + os::Utf16ToUtf8(executable) + ": ";
    if (!written_.empty()) line += written_ + " written";
    if (!written_.empty() && !removed_.empty()) line += ", ";
    if (!removed_.empty()) line += removed_ + " removed";
    return line;
  }

 private:
  static void Add(std::string& list, const std::string& what) {
    if (!list.empty()) list.append(", ");
    list.append(what);
  }
  std::string written_;
  std::string removed_;
};

void AddTexts(const ForgeboxRequest& request, ResourceRewrite& rewrite, StampSummary& summary) {
  if (request.settings) {
    rewrite.Replace(kSettingsName, *StampedSettings(request));
    summary.Written("settings");
  }
  if (request.name) {
    rewrite.Replace(kGameNameName, NameBytes(*request.name));
    summary.Written("name");
  }
  if (request.connections) {
    rewrite.Replace(kConnectionsName, ConnectionsBytes(*request.connections));
    summary.Written("connections");
  }
  if (!request.site.empty()) {
    rewrite.Replace(kSiteName, SiteBytes(request.site));
    summary.Written("site");
  }
}

void AddPack(const wchar_t* name, const std::u16string& file, bool windowPictures,
             ResourceRewrite& rewrite, StampSummary& summary) {
  if (file.empty()) return;
  std::vector<uint8_t> pack = CheckedPack(file, windowPictures);
  summary.WrittenPack(windowPictures ? "window pictures" : "skin", pack);
  rewrite.Replace(name, std::move(pack));
}

void AddPublicKey(const ForgeboxRequest& request, ResourceRewrite& rewrite, StampSummary& summary) {
  if (!request.publicKeyFile.empty()) {
    rewrite.Replace(kPublicKeyName, PublicKeyBytes(request.publicKeyFile));
    summary.Written("public key");
  }
  if (request.removePublicKey) {
    rewrite.Remove(kPublicKeyName);
    summary.Removed("public key");
  }
}

// The pack given for the other's place, as "FILE is a …, not a …", or empty; a file that
// cannot be read is left to the pack's own check.
std::string OtherKindOfPack(const std::u16string& file, bool windowPictures) {
  if (file.empty()) return {};
  std::string bytes;
  try {
    bytes = os::ReadWholeFile(file);
  } catch (const os::SystemError&) {
    return {};
  }
  const std::vector<uint8_t> pack(bytes.begin(), bytes.end());
  return OtherKindText(windowPictures ? PackKind::WindowPictures : PackKind::Skin, pack,
                       os::Utf16ToUtf8(file));
}

// Packs given the other way round lack every picture of their place: one line names what each
// is, rather than a list of the pictures missing.
void RefuseSwappedPacks(const ForgeboxRequest& request) {
  std::string text = OtherKindOfPack(request.skin, false);
  const std::string other = OtherKindOfPack(request.windowPictures, true);
  if (!text.empty() && !other.empty()) text += "; ";
  text += other;
  if (!text.empty()) {
    throw Failure{text +
                  " (--skin takes the skin image pack, --window-pictures the window "
                  "pictures pack; nothing was written)"};
  }
}

// Every value is read and checked before the executable is rewritten, so that a refusal leaves
// it as it was. Returns the line that names what was written.
std::string Stamp(const ForgeboxRequest& request) {
  ResourceRewrite rewrite(request.executable);
  StampSummary summary;
  RefuseSwappedPacks(request);
  AddTexts(request, rewrite, summary);
  AddPack(kImagePackName, request.skin, false, rewrite, summary);
  AddPack(kWindowPicturesName, request.windowPictures, true, rewrite, summary);
  AddPublicKey(request, rewrite, summary);
  rewrite.Commit();
  return summary.Line(request.executable);
}

std::vector<uint8_t> ResourceBytes(const std::u16string& path, const wchar_t* name, bool required) {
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
  const std::vector<uint8_t> pem = ResourceBytes(request.executable, kPublicKeyName, false);
  if (pem.empty()) {
    std::printf("public-key: (none: update lists are not checked)\n");
    return;
  }
  const std::optional<PublicKey> key = PublicKey::FromPem(std::string(pem.begin(), pem.end()));
  std::printf("public-key: %s\n", key ? ("ed25519 " + key->Fingerprint()).c_str()
                                      : "(unreadable: the launcher refuses every update list)");
}

std::string Sha256Hex(const std::vector<uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw Failure{"computing a SHA-256 digest failed"};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

// A pack's size, its number of pictures as the launcher reads them and its digest, for telling
// which skin a launcher carries (the digest is sha256sum's of the pack file forgebox was given).
void PrintPack(const char* label, const std::u16string& executable, const wchar_t* name) {
  const std::vector<uint8_t> bytes = ResourceBytes(executable, name, false);
  if (bytes.empty()) {
    std::printf("%s: (none)\n", label);
    return;
  }
  TPngPack pack;
  const std::string pictures = pack.Open(bytes)
                                   ? std::to_string(pack.Entries().size()) + " pictures"
                                   : "seal broken: the launcher cannot use it";
  std::printf("%s: %s bytes, %s, SHA-256 %s\n", label, GroupedDigits(bytes.size()).c_str(),
              pictures.c_str(), Sha256Hex(bytes).c_str());
}

void PrintName(const std::u16string& executable) {
  const std::vector<uint8_t> bytes = ResourceBytes(executable, kGameNameName, false);
  const std::u16string name = NameResourceText(bytes);
  if (bytes.empty()) {
    std::printf("name: %s (built in)\n", os::Utf16ToUtf8(kDefaultGameName).c_str());
  } else if (!GameNameDefect(name).empty()) {
    std::printf("name: (unfit: the launcher shows %s)\n",
                os::Utf16ToUtf8(kDefaultGameName).c_str());
  } else {
    std::printf("name: %s\n", os::Utf16ToUtf8(name).c_str());
  }
}

void PrintConnections(const std::u16string& executable) {
  const std::vector<uint8_t> bytes = ResourceBytes(executable, kConnectionsName, false);
  const std::optional<std::u16string> text = ConnectionsResourceText(bytes);
  const std::optional<uint32_t> count = text ? ParseConnections(*text) : std::nullopt;
  const uint32_t fallback = DownloadSettings::kDefaultConnections;
  if (bytes.empty()) {
    std::printf("connections: %u (built in)\n", fallback);
  } else if (!count) {
    std::printf("connections: (unfit: the launcher uses %u)\n", fallback);
  } else {
    std::printf("connections: %u\n", *count);
  }
}

void Print(const ForgeboxRequest& request) {
  std::vector<uint8_t> clear = ResourceBytes(request.executable, kSettingsName, true);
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
  const std::vector<uint8_t> site = ResourceBytes(request.executable, kSiteName, false);
  const std::u16string address = SiteResourceText(site);
  std::printf("site: %s\n", site.empty() ? "(the launcher's built-in address)"
                                         : os::Utf16ToUtf8(address).c_str());
  PrintName(request.executable);
  PrintConnections(request.executable);
  PrintPublicKey(request);
  PrintPack("skin", request.executable, kImagePackName);
  PrintPack("window-pictures", request.executable, kWindowPicturesName);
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
  if (request.help) {
    std::fputs(kForgeboxUsage, stdout);
    return 0;
  }
  try {
    if (request.print) {
      Print(request);
    } else {
      std::printf("%s\n", Stamp(request).c_str());
    }
    return 0;
  } catch (const Failure& failure) {
    std::fprintf(stderr, "forgebox: %s\n", failure.message.c_str());
    return 1;
  }
}
