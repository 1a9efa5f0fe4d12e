#pragma once

#include <string>
#include <string_view>

// Text for update-run's output lines, so that no name or reply from the server can start a line
// of its own or move the terminal's cursor.

// A line break as \n, every other control character as \xHH (C1 controls and the Unicode line
// and paragraph separators as \uHHHH); UTF-8 out.
std::string Escaped(const std::u16string& text);
std::string Escaped(const std::string& utf8);

// Bytes a server sent where it should not have, shown in one line: printable ASCII as it is,
// each run of blanks and line breaks as one space, every other byte as \xHH, cut after
// max_length characters of the bytes with "...".
std::string SanitizedBytes(std::string_view bytes, size_t max_length = 80);
