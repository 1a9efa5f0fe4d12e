#pragma once

#include <string_view>

namespace publish {

// Whether a client path ("\" between folders, e.g. "Data\Maps\x.pak") matches a pattern of
// --critical or --once. The pattern is matched against the whole path:
//   *    any run of characters within one name (never crosses a "\")
//   **   any run of characters, "\" included, so "**\x.dll" or "Data\**" reach every depth
//   ?    one character other than "\"
//   "/" in a pattern stands for "\"; every other character stands for itself.
// ASCII letters match without regard to case; other characters must be the same.
bool GlobMatches(std::u16string_view pattern, std::u16string_view path);

}  // namespace publish
