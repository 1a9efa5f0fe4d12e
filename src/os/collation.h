#pragma once

#include <string_view>

namespace os {

// Orders two texts as the user's locale orders file names, ignoring letter case:
// negative when a sorts before b, zero when they are the same name, positive otherwise.
// Windows: CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE). Elsewhere: ICU collation of the
// default locale at secondary strength, which ignores case as that call does.
int CompareIgnoringCase(std::u16string_view a, std::u16string_view b);

}  // namespace os
