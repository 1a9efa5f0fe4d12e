#pragma once

#include <string>

#include "controls/al_progress_bar.h"
#include "controls/img_btn.h"
#include "core/builtin_texts.h"
#include "core/language_table.h"
#include "core/transfer_limits.h"
#include "toolkit/label.h"

// What the window hands to each update worker. The worker copies it; the texts are its own, the
// controls and the language table stay the window's.
struct DownloadSettings {
  std::u16string address;   // base address of the update server, ending with "/"
  std::u16string gamePath;  // the game executable, relative to the launcher's folder
  bool fullCheck = false;   // hash every file instead of trusting timestamps
  TLabel* statusLabel = nullptr;
  TLabel* downloadLabel = nullptr;
  TLabel* speedLabel = nullptr;
  TALProgressBar* fileBar = nullptr;
  TALProgressBar* totalBar = nullptr;
  TImgBtn* startButton = nullptr;
  TImgBtn* checkButton = nullptr;
  LanguageTable* texts = nullptr;
  // The window's record of the path after the status text, written when a status is applied.
  std::u16string* statusArgument = nullptr;
  // Trusted certificate authorities for HTTPS; empty: the system's own store.
  std::u16string caBundlePath;
  // The publisher's Ed25519 public key as PEM text; empty: update lists are not signed and
  // files.xml.sig is never asked for.
  std::string publicKey;
  // The boxes of a refused update list and of a full disk in the window's language; empty:
  // the built-in English.
  BoxTexts untrustedList;
  BoxTexts diskFull;
  TransferLimits limits;  // of every transfer of the run; the window keeps the defaults
};
