#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The texts of the current language, by index. The window thread replaces the whole list when
// the language changes; the update worker reads it meanwhile. A reader sees either the old list
// or the new one, never a list being filled: replacement swaps a finished list in under a lock.
class LanguageTable {
 public:
  using Texts = std::vector<std::u16string>;

  void Replace(Texts texts);
  // The text at index; raises the list's index error for an index beyond the table.
  std::u16string Text(size_t index) const;
  // The list as it stands now, for several reads that must agree with one another.
  std::shared_ptr<const Texts> Snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Texts> texts_ = std::make_shared<const Texts>();
};
