#pragma once

#include <cstdint>
#include <string>

#include "core/builtin_texts.h"
#include "core/language_table.h"
#include "core/transfer_limits.h"

// What the window hands to each update worker. The worker copies it; the texts are its own, the
// language table stays the window's.
struct DownloadSettings {
  std::u16string address;   // base address of the update server, ending with "/"
  std::u16string gamePath;  // the game executable, relative to the launcher's folder
  bool fullCheck = false;   // hash every file instead of trusting timestamps
  LanguageTable* texts = nullptr;
  // The maximum the total bar holds when the worker starts: the manifest's amount text counts
  // against it until a Content-Length replaces it.
  int64_t totalBarMax = 100;
  // Trusted certificate authorities for HTTPS; empty: the system's own store.
  std::u16string caBundlePath;
  // The publisher's Ed25519 public key as PEM text; empty: update lists are not signed and
  // files.xml.sig is never asked for.
  std::string publicKey;
  // The boxes of a refused update list and of a full disk in the window's language; empty:
  // the built-in English.
  BoxTexts untrustedList;
  BoxTexts diskFull;
  // The sentences that end a failure box with its cause, in the window's language; an empty one:
  // the built-in English.
  CauseTexts causes;
  TransferLimits limits;  // of every transfer of the run; the window keeps the defaults
  // The self entry as one more file of the game folder: checked by its content and delivered
  // into the folder like any other entry, with no self-update. For tools that bring a folder up
  // to date without being the launcher; the window never sets it.
  bool selfAsFolderFile = false;
  // How many requests of a delivery may be in flight at once (1 to kMaxConnections); each is a
  // connection the server pays for.
  uint32_t connections = kDefaultConnections;

  static constexpr uint32_t kDefaultConnections = 4;
  static constexpr uint32_t kMaxConnections = 16;
};
