#pragma once

#include "core/language_table.h"
#include "core/status_key.h"

// The box of an update list that the launcher's public key does not trust, in English, as the
// string table holds it at identifiers 20 (caption) and 21 (text); 120 and 121 in the second
// language.
constexpr unsigned kUntrustedListCaptionId = 20;
constexpr unsigned kUntrustedListTextId = 21;
constexpr char16_t kUntrustedListCaption[] = u"Update list not trusted";
constexpr char16_t kUntrustedListText[] =
    u"The update list is not signed by this game's publisher. No file was changed; please try "
    u"again later or contact the game's publisher.";

// The box of a delivery that ran out of disk space, in English, as the string table holds it at
// identifiers 22 (caption) and 23 (text); 122 and 123 in the second language.
constexpr unsigned kDiskFullCaptionId = 22;
constexpr unsigned kDiskFullTextId = 23;
constexpr char16_t kDiskFullCaption[] = u"Disk full";
constexpr char16_t kDiskFullText[] =
    u"There is not enough free space on the disk for the game's files. The file being downloaded "
    u"was not changed; please free some space and start the launcher again.";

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
  };
}
