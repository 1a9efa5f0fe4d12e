#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/entry_set.h"
#include "core/file.h"
#include "toolkit/exception.h"

namespace {

constexpr std::u16string_view kHash = u"0123456789ABCDEFabcdef0123456789";
const Digest kDigest = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                        0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89};

File Entry(std::u16string path, int64_t size = 1) {
  return File(false, false, std::move(path), kHash, size, Timestamp());
}

TEST(FileEntry, DefaultIsTheEndMarker) {
  const File marker;
  EXPECT_FALSE(marker.critical);
  EXPECT_FALSE(marker.once);
  EXPECT_EQ(marker.path, u"");
  EXPECT_EQ(marker.hash, Digest{});
  EXPECT_EQ(marker.size, 0);
  EXPECT_EQ(marker.timestamp.Bits(), 0u);
}

TEST(FileEntry, PartsUseTheLenientRuleAndParseHashTheStrictOne) {
  const std::u16string longer = std::u16string(kHash) + u"z";
  const File entry(true, true, u"Data\\a.txt", longer, -5, Timestamp(0x10));
  EXPECT_TRUE(entry.critical);
  EXPECT_TRUE(entry.once);
  EXPECT_EQ(entry.path, u"Data\\a.txt");
  EXPECT_EQ(entry.hash, kDigest);
  EXPECT_EQ(entry.size, -5);
  EXPECT_EQ(entry.timestamp.Bits(), 0x10u);

  File self;
  EXPECT_THROW(ParseHash(longer, self), Exception);
  ParseHash(kHash, self);
  EXPECT_EQ(self.hash, kDigest);
}

TEST(Timestamp, ComparesAsDoubles) {
  constexpr uint64_t kNaN = 0x7FF8000000000000, kAllBits = ~uint64_t{0};
  constexpr uint64_t kMinusZero = 0x8000000000000000, kLargest = 0x7FEFFFFFFFFFFFFF;
  struct Case {
    uint64_t a, b;
    bool less, greater, equal;
  };
  const Case cases[] = {
      {0x0F, 0x10, true, false, false},  // subnormals keep their order
      {0x10, 0x0F, false, true, false},
      {0, 0, false, false, true},
      {kMinusZero, 0, false, false, true},
      {0x0001000000000000, kLargest, true, false, false},
      {kNaN, 0, false, false, false},
      {0x10, kNaN, false, false, false},
      {kNaN, kNaN, false, false, false},
      {kAllBits, kLargest, false, false, false},    // all bits set is a NaN too
      {0x8000000000000001, 0, true, false, false},  // sign bit: below zero
  };
  for (const Case& c : cases) {
    const Timestamp a(c.a), b(c.b);
    SCOPED_TRACE(testing::Message() << std::hex << c.a << " vs " << c.b);
    EXPECT_EQ(a < b, c.less);
    EXPECT_EQ(a > b, c.greater);
    EXPECT_EQ(a == b, c.equal);
  }
  EXPECT_TRUE(Timestamp().IsZero());
  EXPECT_TRUE(Timestamp(kMinusZero).IsZero());
  EXPECT_FALSE(Timestamp(1).IsZero());
  EXPECT_FALSE(Timestamp(kNaN).IsZero());
}

std::vector<std::u16string> Paths(const EntrySet& set) {
  std::vector<std::u16string> paths;
  for (const File& entry : set) paths.push_back(entry.path);
  return paths;
}

TEST(EntrySet, PathsEqualButForCaseAreOneKeyAndTheFirstStays) {
  EntrySet set;
  EXPECT_TRUE(set.Insert(Entry(u"Data\\A.txt", 1)));
  EXPECT_FALSE(set.Insert(Entry(u"data\\a.TXT", 2)));
  EXPECT_TRUE(set.Insert(Entry(u"Data\\\u00C1.txt", 3)));  // an accent makes another name
  ASSERT_EQ(set.Size(), 2u);
  EXPECT_EQ((*set.begin()).path, u"Data\\A.txt");
  EXPECT_EQ((*set.begin()).size, 1);
}

TEST(EntrySet, OrdersByPathIgnoringCaseWithTheEmptyPathFirst) {
  EntrySet set;
  for (const char16_t* path :
       {u"b.txt", u"Data\\z.dll", u"A.txt", u"", u"data\\B.dll", u"a1.txt"}) {
    set.Insert(Entry(path));
  }
  const std::vector<std::u16string> expected = {u"",      u"A.txt",       u"a1.txt",
                                                u"b.txt", u"data\\B.dll", u"Data\\z.dll"};
  EXPECT_EQ(Paths(set), expected);

  const std::vector<File> taken = set.TakeAll();
  EXPECT_TRUE(set.Empty());
  ASSERT_EQ(taken.size(), expected.size());
  for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i].path, expected[i]);
}

}  // namespace
