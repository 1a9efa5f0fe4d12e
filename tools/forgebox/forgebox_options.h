#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/settings_resource.h"

// forgebox [--reserved-text T] --address URL [--shortcut NAME] [--skip-shortcut TEXT]
//          [--reserved-flag TEXT] --game-path PATH [--name NAME] [--connections N] [--site URL]
//          [--skin PACK] [--window-pictures PACK] LAUNCHER_EXE
// forgebox [--name NAME] [--connections N] [--site URL] [--skin PACK] [--window-pictures PACK]
//          LAUNCHER_EXE
// any of these with --public-key PUBLIC.pem or --no-public-key
// forgebox --print LAUNCHER_EXE
// forgebox --help
struct ForgeboxRequest {
  // --help or -h: the usage is printed and nothing else is done.
  bool help = false;
  bool print = false;
  // Whether the settings resource is written: with --address and --game-path.
  bool settings = false;
  // In resource order; both switches default to "0" (shortcut made, second switch off).
  SettingsTexts texts{u"", u"", u"", u"0", u"0", u""};
  // The game's name, written as a resource of its own; none: unchanged. Checked when stamping,
  // so that an empty name is refused rather than taken for no name.
  std::optional<std::u16string> name;
  // The number of connections per delivery, written as a resource of its own; none: unchanged.
  // Kept as given and checked when stamping, so that a bad count is a refusal (exit code 1)
  // like any other value the launcher could not use.
  std::optional<std::u16string> connections;
  // The web site of the window's web buttons, written as a resource of its own; empty: unchanged.
  std::u16string site;
  // Image packs put in place of the skin's (RCDATA 1) and of the window description's pictures
  // (RCDATA "TMAINFORM"); empty: unchanged.
  std::u16string skin;
  std::u16string windowPictures;
  // The publisher's public key (a PEM file), stamped as a resource of its own; empty and
  // removePublicKey false: an existing key stays as it is.
  std::u16string publicKeyFile;
  bool removePublicKey = false;
  std::u16string executable;
};

constexpr char kForgeboxUsage[] =
    "usage: forgebox [--reserved-text T] --address URL [--shortcut NAME] [--skip-shortcut TEXT]\n"
    "                [--reserved-flag TEXT] --game-path PATH [--name NAME] [--connections N]\n"
    "                [--site URL] [--skin PACK] [--window-pictures PACK] LAUNCHER_EXE\n"
    "       forgebox [--name NAME] [--connections N] [--site URL] [--skin PACK]\n"
    "                [--window-pictures PACK] LAUNCHER_EXE\n"
    "       any of these with --public-key PUBLIC.pem or --no-public-key\n"
    "       forgebox --print LAUNCHER_EXE\n"
    "       forgebox --help\n"
    "--address: the update server, http:// or https://, ending with \"/\"\n"
    "--name: the game's name in the window's caption, the taskbar and the shortcut's\n"
    "        description (1 to 64 characters; default \"Valdren World\")\n"
    "--connections: how many connections each update may open at once, each one the server\n"
    "        pays for (1 to 16; default 4)\n";

// The request, or an empty error text on success; otherwise what is wrong with the arguments.
std::string ParseForgeboxArguments(const std::vector<std::u16string>& arguments,
                                   ForgeboxRequest& request);
