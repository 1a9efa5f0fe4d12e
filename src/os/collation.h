#pragma once

#include <string>
#include <string_view>

namespace os {

// Orders two texts as the user's locale orders file names, ignoring letter case:
// negative when a sorts before b, zero when they are the same name, positive otherwise.
// Windows: CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE). Elsewhere: ICU collation of the
// default locale at secondary strength, which ignores case as that call does.
int CompareIgnoringCase(std::u16string_view a, std::u16string_view b);

// A byte string that orders as CompareIgnoringCase orders the texts: comparing two keys
// bytewise (as std::string does) gives the sign that CompareIgnoringCase gives their texts.
// Costs about one comparison; worth it where one text takes part in many comparisons.
// Windows: LCMapStringW(LOCALE_USER_DEFAULT, LCMAP_SORTKEY | NORM_IGNORECASE). Elsewhere: the
// ICU collator's sort key. The empty text has the empty key, which sorts before every other.
std::string SortKeyIgnoringCase(std::u16string_view text);

}  // namespace os
