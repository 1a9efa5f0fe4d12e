#pragma once

#include <string>
#include <string_view>

#include "core/timestamp.h"

// data.dat keeps the newest manifest timestamp of the last completed delivery: exactly its 8
// bytes, little-endian, nothing else. It lies in the game executable's folder.

// The launcher's folder (ending with its separator), then the folder part of the game path
// (up to and including its last "\" or ":"; nothing without either), then "data.dat".
std::u16string DataFilePath(std::u16string_view launcher_folder, std::u16string_view game_path);

// The stored timestamp: zero when the file does not exist; a shorter file leaves the high bytes
// zero and bytes after the eighth are ignored. A pattern that is not a finite number (an
// infinity, a NaN) reads as zero. Throws os::SystemError when it cannot be read.
Timestamp ReadStoredTimestamp(const std::u16string& data_file);

// Writes the 8 bytes to "data.dat.tmp" beside the file and then puts that in the file's place,
// so that data.dat is never found half written. Throws os::SystemError naming data.dat on
// failure, after removing the temporary file.
void WriteStoredTimestamp(const std::u16string& data_file, Timestamp timestamp);
