#include <memory>
#include <unicode/coll.h>
#include <unicode/locid.h>

#include "os/collation.h"

namespace os {
namespace {

// One collator per thread: checker threads compare paths concurrently, and a private instance
// keeps that free of locks whatever ICU promises about sharing one.
const icu::Collator& ThreadCollator() {
  thread_local std::unique_ptr<icu::Collator> collator = [] {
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
  }();
  return *collator;
}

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

}  // namespace os
