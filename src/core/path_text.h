#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Paths travel as UTF-8 (manifest, server requests) and are UTF-16 text inside the launcher.
// Both directions have a fixed limit; a path that reaches it is shown in a "Warning" box
// ("Too long: " and the path in quotation marks) and then used shortened.

inline constexpr size_t kMaxPathUnits = 8191;  // UTF-16 code units of a decoded path
inline constexpr size_t kMaxPathBytes = 4095;  // bytes of an encoded path

// Decodes a manifest's UTF-8 path. A result of kMaxPathUnits units or more shows the warning
// (with the input read in the narrow code page) and keeps the first kMaxPathUnits units.
std::u16string Utf8ToPath(std::string_view utf8);

// Encodes a path for the server. A result of kMaxPathBytes bytes or more shows the warning and
// is cut to at most kMaxPathBytes bytes, at a character boundary.
std::string PathToUtf8(std::u16string_view path);
