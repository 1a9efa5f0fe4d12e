#include "core/work_list.h"

#include <gtest/gtest.h>

namespace {

constexpr int64_t MiB = 1'048'576;

File Sized(int64_t size, uint64_t timestamp = 0) {
  File entry;
  entry.path = u"f" + std::u16string(1, static_cast<char16_t>(u'a' + size % 26));
  entry.size = size;
  entry.timestamp = Timestamp(timestamp);
  return entry;
}

std::vector<int64_t> Sizes(const std::vector<File>& list) {
  std::vector<int64_t> sizes;
  for (const File& entry : list) sizes.push_back(entry.size);
  return sizes;
}

TEST(OrderLargeFirst, ExchangesLargeEntriesToTheFront) {
  const struct {
    std::vector<int64_t> before, after;
  } cases[] = {
      {{5 * MiB, 10 * MiB, 1 * MiB, 20 * MiB, 0}, {10 * MiB, 20 * MiB, 1 * MiB, 5 * MiB, 0}},
      // Exactly the threshold is small; one byte more is large.
      {{9'437'184, 9'437'185, 0}, {9'437'185, 9'437'184, 0}},
      {{20 * MiB, 30 * MiB, 1, 0}, {20 * MiB, 30 * MiB, 1, 0}},
      {{1, 2, 3, 0}, {1, 2, 3, 0}},
      {{1, 10 * MiB, 2, 11 * MiB, 3, 12 * MiB, 0}, {10 * MiB, 11 * MiB, 12 * MiB, 1, 3, 2, 0}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<File> list;
    for (int64_t size : c.before) list.push_back(Sized(size));
    OrderLargeFirst(list);
    EXPECT_EQ(Sizes(list), c.after) << testing::PrintToString(c.before);
  }
}

TEST(NewestTimestamp, FirstOfTheNewestWinsAndNaNNeverDoes) {
  const uint64_t nan = 0x7FF8000000000000;
  const struct {
    std::vector<uint64_t> timestamps;
    uint64_t newest;
  } cases[] = {
      {{0x0F, 0x10, 0}, 0x10},
      {{0x10, 0x10, 0}, 0x10},
      {{0, 0, 0}, 0},
      {{0x0F, nan, 0x0E}, 0x0F},
      {{nan, 0x10, 0}, nan},  // a NaN first is never beaten: nothing compares greater
      {{0x8000000000000000, 0}, 0x8000000000000000},  // minus zero equals zero
  };
  for (const auto& c : cases) {
    std::vector<File> list;
    for (uint64_t t : c.timestamps) list.push_back(Sized(1, t));
    EXPECT_EQ(NewestTimestamp(list).Bits(), c.newest) << testing::PrintToString(c.timestamps);
  }
  EXPECT_EQ(NewestTimestamp(std::vector<File>()).Bits(), 0u);
}

}  // namespace
