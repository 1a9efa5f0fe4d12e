#include "core/language_table.h"

#include "toolkit/exception.h"

void LanguageTable::Replace(Texts texts) {
  auto replacement = std::make_shared<const Texts>(std::move(texts));
  std::lock_guard lock(mutex_);
  texts_.swap(replacement);
  // The old list is released after the lock, by whoever holds its last reference.
}

std::u16string LanguageTable::Text(size_t index) const {
  const std::shared_ptr<const Texts> texts = Snapshot();
  if (index >= texts->size()) {
    const std::string number = std::to_string(index);
    throw Exception(u"List index out of bounds (" + std::u16string(number.begin(), number.end()) +
                    u")");
  }
  return (*texts)[index];
}

std::shared_ptr<const LanguageTable::Texts> LanguageTable::Snapshot() const {
  std::lock_guard lock(mutex_);
  return texts_;
}
