#include "tools/forgebox/forgebox_options.h"

#include <array>
#include <optional>

#include "os/unicode.h"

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
    if (argument == u"--print") {
      request.print = true;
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
  if (request.print) {
    for (const bool text_given : given) {
      if (text_given) return "--print takes no settings";
    }
    return {};
  }
  if (!given[kAddress]) return "--address is required";
  if (!given[kGamePath]) return "--game-path is required";
  return {};
}
