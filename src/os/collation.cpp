#include "os/collation.h"

#include <utility>

namespace os {

// Defined by the platform's collation: a text with the given ranks. Characters of equal rank are
// the same to the collation, so that text has the sort key of the original.
std::u16string TextOfRanks(std::string_view ranks);

CollationKey::CollationKey(std::u16string_view text) {
  has_ranks_ = AppendCollationRanks(text, ranks_);
  if (!has_ranks_) {
    sort_key_ = SortKeyIgnoringCase(text);
    has_sort_key_ = true;
  }
}

const std::string& CollationKey::SortKey() const {
  if (!has_sort_key_) {
    sort_key_ = SortKeyIgnoringCase(TextOfRanks(ranks_));
    has_sort_key_ = true;
  }
  return sort_key_;
}

int CompareKeys(const CollationKey& a, const CollationKey& b) {
  if (a.has_ranks_ && b.has_ranks_) return a.ranks_.compare(b.ranks_);
  return a.SortKey().compare(b.SortKey());
}

}  // namespace os
