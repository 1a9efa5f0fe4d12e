#pragma once

#include "core/language_table.h"
#include "core/status_key.h"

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
