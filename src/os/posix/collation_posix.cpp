#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uniset.h>
#include <unicode/usetiter.h>
#include <vector>

#include "os/collation.h"

namespace os {
namespace {

struct Collation {
  std::unique_ptr<icu::Collator> collator;
  // Rank of each printable ASCII character in the collator's order, equal for characters that
  // compare equal (letter case); all zero when texts of them do not order character by
  // character.
  std::array<uint8_t, 128> ascii_ranks{};
  std::array<char16_t, 128> character_of_rank{};  // the first character of each rank
};

constexpr char16_t kFirstPrintable = 0x20, kLastPrintable = 0x7E;

std::unique_ptr<icu::Collator> MakeCollator() {
  // The C and POSIX locales map to en_US_POSIX, whose collation orders by code point and so
  // keeps case apart at every strength; file names then follow the root collation instead.
  icu::Locale locale = icu::Locale::getDefault();
  if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !made) {
    status = U_ZERO_ERROR;
    made.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  }
  made->setStrength(icu::Collator::SECONDARY);
  return made;
}

bool IsOn(const icu::Collator& collator, UColAttribute attribute) {
  UErrorCode status = U_ZERO_ERROR;
  return collator.getAttribute(attribute, status) == UCOL_ON || U_FAILURE(status);
}

bool TouchesPrintableAscii(const icu::UnicodeString& element) {
  for (int32_t i = 0; i < element.length(); ++i) {
    if (element[i] >= kFirstPrintable && element[i] <= kLastPrintable) return true;
  }
  return false;
}

// Whether the tailoring changes any printable ASCII character, alone or in a sequence (its
// set holds contractions such as Danish "aa" as strings).
bool TailorsPrintableAscii(const icu::Collator& collator) {
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<icu::UnicodeSet> tailored(collator.getTailoredSet(status));
  if (U_FAILURE(status) || !tailored) return true;
  if (tailored->containsSome(kFirstPrintable, kLastPrintable)) return true;
  for (icu::UnicodeSetIterator element(*tailored); element.next();) {
    if (element.isString() && TouchesPrintableAscii(element.getString())) return true;
  }
  return false;
}

// In the root collation each printable ASCII character is one collation element with a
// primary weight of its own and the common secondary weight, so that at secondary strength
// such texts order as their sequences of primary weights. A tailoring that touches these
// characters (contractions such as Danish "aa"), punctuation made ignorable, a case level or
// numeric ordering would break that.
bool OrdersAsciiCharacterByCharacter(const icu::Collator& collator) {
  if (TailorsPrintableAscii(collator)) return false;
  UErrorCode status = U_ZERO_ERROR;
  const bool shifted = collator.getAttribute(UCOL_ALTERNATE_HANDLING, status) != UCOL_NON_IGNORABLE;
  return !shifted && U_SUCCESS(status) && !IsOn(collator, UCOL_CASE_LEVEL) &&
         !IsOn(collator, UCOL_NUMERIC_COLLATION);
}

int CompareCharacters(const icu::Collator& collator, char16_t a, char16_t b) {
  UErrorCode status = U_ZERO_ERROR;
  return collator.compare(&a, 1, &b, 1, status);
}

std::array<uint8_t, 128> AsciiRanks(const icu::Collator& collator) {
  std::array<uint8_t, 128> ranks{};
  if (!OrdersAsciiCharacterByCharacter(collator)) return ranks;
  std::vector<char16_t> order;
  for (char16_t c = kFirstPrintable; c <= kLastPrintable; ++c) order.push_back(c);
  std::stable_sort(order.begin(), order.end(),
                   [&](char16_t a, char16_t b) { return CompareCharacters(collator, a, b) < 0; });
  uint8_t rank = 1;
  for (size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && CompareCharacters(collator, order[i - 1], order[i]) != 0) ++rank;
    ranks[order[i]] = rank;
  }
  return ranks;
}

// One collator per thread: checker threads compare paths concurrently, and a private instance
// keeps that free of locks whatever ICU promises about sharing one.
const Collation& ThreadCollation() {
  thread_local const Collation collation = [] {
    Collation made{MakeCollator(), {}};
    made.ascii_ranks = AsciiRanks(*made.collator);
    for (char16_t c = kLastPrintable; c >= kFirstPrintable; --c) {
      made.character_of_rank[made.ascii_ranks[c]] = c;
    }
    return made;
  }();
  return collation;
}

const icu::Collator& ThreadCollator() { return *ThreadCollation().collator; }

}  // namespace

int CompareIgnoringCase(std::u16string_view a, std::u16string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result = ThreadCollator().compare(
      a.data(), static_cast<int32_t>(a.size()), b.data(), static_cast<int32_t>(b.size()), status);
  return static_cast<int>(result);
}

std::string SortKeyIgnoringCase(std::u16string_view text) {
  if (text.empty()) return {};
  const icu::Collator& collator = ThreadCollator();
  const auto length = static_cast<int32_t>(text.size());
  std::string key(64 + 2 * text.size(), '\0');
  for (;;) {
    const int32_t needed =
        collator.getSortKey(text.data(), length, reinterpret_cast<uint8_t*>(key.data()),
                            static_cast<int32_t>(key.size()));
    if (needed <= static_cast<int32_t>(key.size())) {
      key.resize(needed > 0 ? static_cast<size_t>(needed) - 1 : 0);  // without the closing zero
      return key;
    }
    key.resize(static_cast<size_t>(needed));
  }
}

bool AppendCollationRanks(std::u16string_view text, std::string& ranks) {
  const std::array<uint8_t, 128>& table = ThreadCollation().ascii_ranks;
  const size_t start = ranks.size();
  ranks.resize(start + text.size());
  char* to = ranks.data() + start;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t rank = text[i] < table.size() ? table[text[i]] : 0;
    if (rank == 0) {
      ranks.resize(start);
      return false;
    }
    to[i] = static_cast<char>(rank);
  }
  return true;
}

std::u16string TextOfRanks(std::string_view ranks) {
  const std::array<char16_t, 128>& characters = ThreadCollation().character_of_rank;
  std::u16string text(ranks.size(), u'\0');
  for (size_t i = 0; i < ranks.size(); ++i) text[i] = characters[static_cast<uint8_t>(ranks[i])];
  return text;
}

}  // namespace os
