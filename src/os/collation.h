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

// Natively, when the locale's collation orders texts of printable ASCII characters character
// by character (the root collation and locales that do not tailor ASCII), appends one rank byte
// per character to `ranks` and returns true: two texts with ranks order as their rank bytes,
// compared as std::string does. Otherwise (other texts, other locales, and always on Windows,
// which orders hyphens and apostrophes apart) leaves `ranks` as it was and returns false.
bool AppendCollationRanks(std::u16string_view text, std::string& ranks);

// A text prepared for many comparisons in the order of CompareIgnoringCase, as an ordered
// container of file names needs them: the text's ranks where it has them (a plain byte
// comparison, much cheaper than a sort key), else its SortKeyIgnoringCase. A key with ranks
// compared with one without makes its own sort key first, once.
class CollationKey {
 public:
  explicit CollationKey(std::u16string_view text);

  // Negative, zero or positive as CompareIgnoringCase of the two texts.
  friend int CompareKeys(const CollationKey& a, const CollationKey& b);

 private:
  const std::string& SortKey() const;

  bool has_ranks_ = false;
  std::string ranks_;
  mutable bool has_sort_key_ = false;
  mutable std::string sort_key_;
};

int CompareKeys(const CollationKey& a, const CollationKey& b);

}  // namespace os
