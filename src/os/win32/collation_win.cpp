#include <windows.h>

#include "os/collation.h"
#include "os/win32/wide.h"

namespace os {

int CompareIgnoringCase(std::u16string_view a, std::u16string_view b) {
  const int result =
      CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, Wide(a), static_cast<int>(a.size()),
                     Wide(b), static_cast<int>(b.size()));
  // CompareStringW answers CSTR_LESS_THAN (1), CSTR_EQUAL (2) or CSTR_GREATER_THAN (3).
  return result - CSTR_EQUAL;
}

std::string SortKeyIgnoringCase(std::u16string_view text) {
  if (text.empty()) return {};
  constexpr DWORD kFlags = LCMAP_SORTKEY | NORM_IGNORECASE;
  const int units = static_cast<int>(text.size());
  // With LCMAP_SORTKEY the destination is a byte array and its size counts bytes.
  const int bytes = LCMapStringW(LOCALE_USER_DEFAULT, kFlags, Wide(text), units, nullptr, 0);
  if (bytes <= 0) return {};
  std::string key(static_cast<size_t>(bytes), '\0');
  LCMapStringW(LOCALE_USER_DEFAULT, kFlags, Wide(text), units,
               reinterpret_cast<wchar_t*>(key.data()), bytes);
  key.resize(static_cast<size_t>(bytes) - 1);  // without the closing zero
  return key;
}

// Windows orders hyphens and apostrophes apart from other characters (word sort), so no text has
// a simpler form than its sort key.
bool AppendCollationRanks(std::u16string_view, std::string&) { return false; }

std::u16string TextOfRanks(std::string_view) { return {}; }

}  // namespace os
