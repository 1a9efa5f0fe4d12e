#include "tools/forgebox/forgebox_options.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/download_settings.h"
#include "core/site_resource.h"
#include "os/unicode.h"

// The usage text states both numbers.
static_assert(DownloadSettings::kDefaultConnections == 4 &&
              DownloadSettings::kMaxConnections == 16);

namespace {

// The option of each text, in resource order.
constexpr std::array<std::u16string_view, kSettingsTextCount> kTextOptions = {
    u"--reserved-text", u"--address",       u"--shortcut",
    u"--skip-shortcut", u"--reserved-flag", u"--game-path"};
constexpr size_t kAddress = 1;
constexpr size_t kGamePath = 5;

std::optional<size_t> TextIndex(std::u16string_view option) {
  for (size_t i = 0; i < kTextOptions.size(); ++i) {
    if (kTextOptions[i] == option) return i;
  }
  return std::nullopt;
}

}  // namespace

std::string ParseForgeboxArguments(const std::vector<std::u16string>& arguments,
                                   ForgeboxRequest& request) {
  std::array<bool, kSettingsTextCount> given{};
  std::vector<std::u16string> positional;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::u16string& argument = arguments[i];
    if (argument == u"--help" || argument == u"-h") {
      request.help = true;  // whatever else the line holds: the operator asked how to use it
      return {};
    } else if (argument == u"--print") {
      request.print = true;
    } else if (argument == u"--name") {
      if (i + 1 == arguments.size()) return "--name needs a value";
      request.name = arguments[++i];
    } else if (argument == u"--connections") {
      if (i + 1 == arguments.size()) return "--connections needs a value";
      request.connections = arguments[++i];
    } else if (argument == u"--site") {
      if (i + 1 == arguments.size()) return "--site needs a value";
      request.site = arguments[++i];
      if (!IsWebAddress(request.site)) return "--site must be an http:// or https:// address";
    } else if (argument == u"--skin" || argument == u"--window-pictures") {
      if (i + 1 == arguments.size()) return os::Utf16ToUtf8(argument) + " needs a value";
      std::u16string& pack = argument == u"--skin" ? request.skin : request.windowPictures;
      pack = arguments[++i];
    } else if (argument == u"--public-key") {
      if (i + 1 == arguments.size()) return "--public-key needs a value";
      request.publicKeyFile = arguments[++i];
    } else if (argument == u"--no-public-key") {
      request.removePublicKey = true;
    } else if (const auto index = TextIndex(argument)) {
      if (i + 1 == arguments.size()) return os::Utf16ToUtf8(argument) + " needs a value";
      request.texts[*index] = arguments[++i];
      given[*index] = true;
    } else if (argument.starts_with(u"--")) {
      return "unknown option " + os::Utf16ToUtf8(argument);
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.size() != 1) return "name exactly one launcher executable";
  request.executable = positional[0];
  const bool any_text = std::find(given.begin(), given.end(), true) != given.end();
  const bool key_option = !request.publicKeyFile.empty() || request.removePublicKey;
  if (!request.publicKeyFile.empty() && request.removePublicKey) {
    return "--public-key and --no-public-key exclude each other";
  }
  const bool resources_only = request.name || request.connections || !request.site.empty() ||
                              !request.skin.empty() || !request.windowPictures.empty() ||
                              key_option;
  if (request.print) {
    if (any_text || resources_only) return "--print takes no settings";
    return {};
  }
  if (!any_text && resources_only) return {};  // resources of their own only, no settings
  if (!given[kAddress]) return "--address is required";
  if (!given[kGamePath]) return "--game-path is required";
  request.settings = true;
  return {};
}
