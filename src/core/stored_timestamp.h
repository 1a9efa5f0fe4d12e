#pragma once

#include <string>
#include <string_view>

#include "core/timestamp.h"

// data.dat keeps the newest manifest timestamp of the last completed delivery: exactly its 8
// bytes, little-endian, nothing else. It lies in the game executable's folder.

// The launcher's folder (ending with its separator), then the folder part of the game path
// (up to and including its last "\" or ":"; nothing without either), then "data.dat".
std::u16string DataFilePath(std::u16string_view launcher_folder, std::u16string_view game_path);
// The same for another file of that folder.
std::u16string BesideGamePath(std::u16string_view launcher_folder, std::u16string_view game_path,
                              std::u16string_view name);
// The folder part of the game path that those paths take, without its final separator.
std::u16string_view GameFolderPart(std::u16string_view game_path);

// data.dat's content for a timestamp: its 8 bytes, little-endian.
std::string StoredTimestampBytes(Timestamp timestamp);

// The stored timestamp: zero when the file does not exist; a shorter file leaves the high bytes
// zero and bytes after the eighth are ignored. A pattern that is not a plausible date (an
// infinity, a NaN, a year past 3000) reads as zero. Throws os::SystemError when it cannot be read.
Timestamp ReadStoredTimestamp(const std::u16string& data_file);

// Writes the 8 bytes to a staging file beside the file and then puts that in the file's place,
// so that data.dat is never found half written. Throws os::SystemError naming data.dat on
// failure, after removing the temporary file.
void WriteStoredTimestamp(const std::u16string& data_file, Timestamp timestamp);
