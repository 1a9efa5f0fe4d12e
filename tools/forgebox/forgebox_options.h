#pragma once

#include <string>
#include <vector>

#include "core/settings_resource.h"

// forgebox [--reserved-text T] --address URL [--shortcut NAME] [--skip-shortcut TEXT]
//          [--reserved-flag TEXT] --game-path PATH [--site URL] [--skin PACK]
//          [--window-pictures PACK] LAUNCHER_EXE
// forgebox [--site URL] [--skin PACK] [--window-pictures PACK] LAUNCHER_EXE
// any of these with --public-key PUBLIC.pem or --no-public-key
// forgebox --print LAUNCHER_EXE
struct ForgeboxRequest {
  bool print = false;
  // Whether the settings resource is written: with --address and --game-path.
  bool settings = false;
  // In resource order; both switches default to "0" (shortcut made, second switch off).
  SettingsTexts texts{u"", u"", u"", u"0", u"0", u""};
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
    "                [--reserved-flag TEXT] --game-path PATH [--site URL] [--skin PACK]\n"
    "                [--window-pictures PACK] LAUNCHER_EXE\n"
    "       forgebox [--site URL] [--skin PACK] [--window-pictures PACK] LAUNCHER_EXE\n"
    "       any of these with --public-key PUBLIC.pem or --no-public-key\n"
    "       forgebox --print LAUNCHER_EXE\n";

// The request, or an empty error text on success; otherwise what is wrong with the arguments.
std::string ParseForgeboxArguments(const std::vector<std::u16string>& arguments,
                                   ForgeboxRequest& request);
