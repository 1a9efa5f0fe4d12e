#include <windows.h>

#include "os/collation.h"
#include "os/win32/wide.h"

namespace os {

int CompareIgnoringCase(std::u16string_view a, std::u16string_view b) {
  const int result = CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, Wide(a),
                                    static_cast<int>(a.size()), Wide(b), static_cast<int>(b.size()));
  // CompareStringW answers CSTR_LESS_THAN (1), CSTR_EQUAL (2) or CSTR_GREATER_THAN (3).
  return result - CSTR_EQUAL;
}

}  // namespace os
