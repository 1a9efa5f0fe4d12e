#pragma once

#include <array>
#include <string>

#include "core/language_table.h"
#include "core/status_key.h"

// A message box the window shows in its language, read from the string table by identifier
// (the caption at captionId, the text at captionId + 1, both plus the language base), with the
// English built in for a host without a string table.
struct BuiltinBox {
  unsigned captionId;
  const char16_t* caption;
  const char16_t* text;
};

// A message box's caption and text as the window's language has them.
struct BoxTexts {
  std::u16string caption;
  std::u16string text;
};

// The window's texts of a box, or the built-in English where the window gave none.
inline BoxTexts InLanguage(const BoxTexts& window, const BuiltinBox& builtin) {
  return {window.caption.empty() ? builtin.caption : window.caption,
          window.text.empty() ? builtin.text : window.text};
}

// An update list that the launcher's public key does not trust: identifiers 20 and 21.
inline constexpr BuiltinBox kUntrustedListBox{
    20, u"Update list not trusted",
    u"The update list is not signed by this game's publisher. No file was changed; please try "
    u"again later or contact the game's publisher."};

// A delivery that ran out of disk space: identifiers 22 and 23.
inline constexpr BuiltinBox kDiskFullBox{
    22, u"Disk full",
    u"There is not enough free space on the disk for the game's files. The file being downloaded "
    u"was not changed; please free some space and start the launcher again."};

// A start of the game whose executable is not there (no delivery has made it yet): identifiers
// 29 and 30. The system's own "file not found" would tell the player nothing about what to do.
inline constexpr BuiltinBox kGameNotInstalledBox{
    29, u"Unable to start the game",
    u"The game is not installed yet. Press CHECK to download it, then PLAY to start it."};

// The sentences that end a failure box with its cause and what the player can do about it, one
// per kind of FailureCause in its order (identifiers 24 to 28). "%s" takes the HTTP status, the
// megabytes to free and the file in use.
inline constexpr unsigned kFirstCauseTextId = 24;
inline constexpr std::array<const char16_t*, 5> kBuiltinCauseTexts = {
    u"The server could not be reached. Check your internet connection, then press CHECK or start "
    u"the launcher again.",
    u"The server answered with an error (%s). Please try again later.",
    u"Free at least %s MB on the disk, then start the launcher again.",
    u"The file %s is used by another program. Close the game, then try again.",
    u"The launcher refused the update list: the problem is on the game server's side, not on "
    u"your computer. Please try again later.",
};
// The window's own sentences, in the same order; an empty one stands for the built-in English.
using CauseTexts = std::array<std::u16string, kBuiltinCauseTexts.size()>;

// The launcher's English language block (language base 0), as the string table holds it, one
// text for each StatusKey in its order. The native build, which has no string table, takes its
// texts from here.
inline LanguageTable::Texts BuiltinEnglishTexts() {
  return {
      u"TrajanPro|Trajan Pro",
      u"Checking files, please wait...",
      u"Checking ",
      u"Could not update files",
      u"Downloading ",
      u"Extracting ",
      u"Download complete, You may start the game",
      u"All files are up to date, You may start the game",
      u"Downloading updates list",
      u"Update Failed",
      u"Loading...",
      u"FILE IN USE!\n\nYour game is running or file is being used by a different application. "
      u"Please close the game first and try again!",
      u"Path is case-sensitive - try to correct it.",
      u"Connection lost, trying again in %s s",
      u"%s left",
      u"h",
      u"min",
      u"s",
  };
}
