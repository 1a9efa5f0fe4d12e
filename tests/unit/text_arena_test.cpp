#include "core/text_arena.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Texts that end a block exactly, start the next, take a block of their own or of exactly a
// block's length, and the empty text: each still holds what was added once all are in.
TEST(TextArena, KeepsEveryTextWhereItWasAddedAcrossBlocks) {
  constexpr size_t kBlock = TextArena<char>::kBlockLength;
  const size_t lengths[] = {1, kBlock - 2, 1, 1, kBlock + 5, 3, 0, kBlock, 2, kBlock - 2, 2};
  TextArena<char> arena;
  std::vector<std::string> texts;
  std::vector<const char*> kept;
  for (size_t i = 0; i < std::size(lengths); ++i) {
    texts.emplace_back(lengths[i], static_cast<char>('a' + i));
    kept.push_back(arena.Add(texts.back()));
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(std::string(kept[i], texts[i].size()), texts[i]) << "text " << i;
  }
}

}  // namespace
