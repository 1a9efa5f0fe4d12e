#pragma once

// The status keys: the index of each text in the language table, as the window's status label
// carries it in its Tag. A status that shows a text followed by a path carries the key negated.
enum class StatusKey : int {
  FontName = 0,                // the window's font names, not a status
  CheckingFiles = 1,           // "Checking files, please wait..."
  Checking = 2,                // "Checking "
  CouldNotUpdate = 3,          // "Could not update files"
  Downloading = 4,             // "Downloading ", shown as -4 with the path of the file
  Extracting = 5,              // "Extracting "
  DownloadComplete = 6,        // "Download complete, You may start the game"
  AllUpToDate = 7,             // "All files are up to date, You may start the game"
  DownloadingUpdatesList = 8,  // "Downloading updates list"
  UpdateFailed = 9,            // "Update Failed"
  Loading = 10,                // "Loading..."
  FileInUse = 11,              // "FILE IN USE! ..." shown when a target cannot be opened
  PathIsCaseSensitive = 12,    // "Path is case-sensitive - try to correct it."
  RetryingIn = 13,             // "Connection lost, trying again in %s s", with the seconds left
  TimeLeft = 14,               // "%s left", with the time FormatTimeLeft spells out
  HoursUnit = 15,              // "h", after a number of hours
  MinutesUnit = 16,            // "min", after a number of minutes
  SecondsUnit = 17,            // "s", after a number of seconds
};

// The key as the status label's Tag and the language table's index hold it.
constexpr int StatusTag(StatusKey key) { return static_cast<int>(key); }
