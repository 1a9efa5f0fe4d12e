#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

// Keeps many short texts in a few large blocks instead of one allocation each, for texts that
// are made together and dropped together. A text added stays where it is, unchanged, until the
// arena is destroyed: the arena never moves what it holds.
template <typename Char>
class TextArena {
 public:
  static constexpr size_t kBlockLength = 64 * 1024;  // characters

  // A copy of the text, kept with the arena. A text longer than a block gets a block of its own.
  const Char* Add(std::basic_string_view<Char> text) {
    if (blocks_.empty() || text.size() > capacity_ - used_) {
      capacity_ = std::max(text.size(), kBlockLength);
      blocks_.push_back(std::make_unique_for_overwrite<Char[]>(capacity_));
      used_ = 0;
    }
    Char* at = blocks_.back().get() + used_;
    std::copy(text.begin(), text.end(), at);
    used_ += text.size();
    return at;
  }

 private:
  std::vector<std::unique_ptr<Char[]>> blocks_;
  size_t capacity_ = 0;  // of the last block
  size_t used_ = 0;      // of the last block
};
