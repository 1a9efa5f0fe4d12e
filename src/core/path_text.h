#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Paths travel as UTF-8 (manifest, server requests) and are UTF-16 text inside the launcher.
// Both directions have a fixed limit; a path that reaches it is used shortened, and its caller
// shows it in a "Warning" box (TooLongPathBox: "Too long: " and the path in quotation marks).

inline constexpr size_t kMaxPathUnits = 8191;  // UTF-16 code units of a decoded path
inline constexpr size_t kMaxPathBytes = 4095;  // bytes of an encoded path

// A manifest's path as the launcher uses it.
struct DecodedPath {
  std::u16string path;
  // Set when the decoded path reached the limit: the input as the warning names it.
  std::optional<std::u16string> tooLong;
};

// A path as the server receives it.
struct EncodedPath {
  std::string utf8;
  bool tooLong = false;  // the encoded path reached the limit; the warning names the path itself
};

// Decodes a manifest's UTF-8 path. A result of kMaxPathUnits units or more keeps its first
// kMaxPathUnits units and names the input, read in the narrow code page, as too long.
DecodedPath DecodePath(std::string_view utf8);

// Encodes a path for the server. A result of kMaxPathBytes bytes or more is too long and is cut
// to at most kMaxPathBytes bytes, at a character boundary.
EncodedPath EncodePath(std::u16string_view path);

// The text EncodePath gives, for a caller that does not tell of a path too long.
std::string PathToUtf8(std::u16string_view path);
