#include "core/file_entry.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "core/entry_set.h"
#include "os/collation.h"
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

// Both ways of filling the set, one entry at a time and a whole manifest at once, must give
// the same set. The second table holds a non-ASCII path, which sorts by sort keys natively.
struct Filling {
  const char* name;
  void (*fill)(EntrySet&, std::vector<File>);
};
const Filling kFillings[] = {
    {"one by one",
     [](EntrySet& set, std::vector<File> files) {
       for (File& file : files) set.Insert(std::move(file));
     }},
    {"all at once",
     [](EntrySet& set, std::vector<File> files) { set.InsertAll(std::move(files)); }},
};

TEST(EntrySet, PathsEqualButForCaseAreOneKeyAndTheFirstStays) {
  for (const Filling& filling : kFillings) {
    SCOPED_TRACE(filling.name);
    EntrySet set;
    std::vector<File> files;
    files.push_back(Entry(u"Data\\A.txt", 1));
    files.push_back(Entry(u"data\\a.TXT", 2));
    files.push_back(Entry(u"Data\\\u00C1.txt", 3));  // an accent makes another name
    files.push_back(Entry(u"DATA\\A.TXT", 4));
    filling.fill(set, std::move(files));
    ASSERT_EQ(set.Size(), 2u);
    EXPECT_EQ(set.begin()->path, u"Data\\A.txt");
    EXPECT_EQ(set.begin()->size, 1);
    // Entries already present win over equal ones added later, however they are added.
    filling.fill(set, {Entry(u"data\\a.txt", 5), Entry(u"z.txt", 6)});
    ASSERT_EQ(set.Size(), 3u);
    EXPECT_EQ(set.begin()->size, 1);
  }
  EntrySet set;
  EXPECT_TRUE(set.Insert(Entry(u"x")));
  EXPECT_FALSE(set.Insert(Entry(u"X")));
}

TEST(EntrySet, OrdersByPathIgnoringCaseWithTheEmptyPathFirst) {
  struct Case {
    std::vector<std::u16string> inserted, expected;
  };
  const Case cases[] = {
      {{u"b.txt", u"Data\\z.dll", u"A.txt", u"", u"data\\B.dll", u"a1.txt"},
       {u"", u"A.txt", u"a1.txt", u"b.txt", u"data\\B.dll", u"Data\\z.dll"}},
      {{u"\u0142\u00F3d\u017A.pak", u"Lodz.pak", u"", u"lz.pak", u"a.pak",
        u"\u0141\u00D3D\u0179.PAK"},
       {u"", u"a.pak", u"Lodz.pak", u"\u0142\u00F3d\u017A.pak", u"lz.pak"}},
  };
  for (const Case& c : cases) {
    for (const Filling& filling : kFillings) {
      SCOPED_TRACE(filling.name);
      std::vector<File> files;
      for (const std::u16string& path : c.inserted) files.push_back(Entry(path));
      EntrySet set;
      filling.fill(set, std::move(files));
      EXPECT_EQ(Paths(set), c.expected);

      const std::vector<File> taken = set.TakeAll();
      EXPECT_TRUE(set.Empty());
      ASSERT_EQ(taken.size(), c.expected.size());
      for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i].path, c.expected[i]);
    }
  }
}

// Thousands of paths in a few folders, with letter-case twins: what the sort of a whole
// manifest meets. Expected: a stable sort by the platform's comparison, first of equals kept.
// The larger set is sorted on several threads, and at its first level 16 bits a pass.
TEST(EntrySet, LargeManifestMatchesAStableSortByTheComparison) {
  for (const int count : {3000, 40'000}) {
    SCOPED_TRACE(count);
    std::mt19937 random(11);
    const std::u16string folders[] = {u"Data\\", u"data\\Maps\\", u"Sound\\Voice-EN\\", u""};
    std::vector<File> files;
    for (int i = 0; i < count; ++i) {
      std::u16string path = folders[random() % 4] + u"file_" +
                            std::u16string(1, static_cast<char16_t>(u'a' + random() % 26)) +
                            std::u16string(1, static_cast<char16_t>(u'0' + random() % 10)) +
                            u".pak";
      for (char16_t& c : path) {
        if (random() % 4 == 0 && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
      }
      files.push_back(Entry(path, i));
    }
    std::vector<File> expected = files;
    std::stable_sort(expected.begin(), expected.end(), [](const File& a, const File& b) {
      return os::CompareIgnoringCase(a.path, b.path) < 0;
    });
    expected.erase(std::unique(expected.begin(), expected.end(),
                               [](const File& a, const File& b) {
                                 return os::CompareIgnoringCase(a.path, b.path) == 0;
                               }),
                   expected.end());
    ASSERT_LT(expected.size(), files.size());  // there are twins to drop
    for (const Filling& filling : kFillings) {
      if (count > 3000 && &filling == &kFillings[0]) continue;  // one by one takes quadratic time
      SCOPED_TRACE(filling.name);
      EntrySet set;
      filling.fill(set, files);
      ASSERT_EQ(set.Size(), expected.size());
      size_t i = 0;
      for (const File& entry : set) {
        EXPECT_EQ(entry.path, expected[i].path);
        EXPECT_EQ(entry.size, expected[i].size);
        ++i;
      }
    }
  }
}

// Paths that are prefixes of each other, ending at and around the 8-character steps in which
// the sort reads them, in both letter cases: a shorter path first, the first of twins kept.
TEST(EntrySet, PrefixesOrderShorterFirstAtEveryLength) {
  const std::u16string whole = u"abcdefghijklmnopqrstuvwxy";
  std::mt19937 random(5);
  std::vector<File> files;
  for (int i = 0; i < 200; ++i) {
    std::u16string path = whole.substr(0, random() % (whole.size() + 1));
    if (random() % 2 == 0) {
      for (char16_t& c : path) c = static_cast<char16_t>(c - u'a' + u'A');
    }
    files.push_back(Entry(path, i));
  }
  for (const Filling& filling : kFillings) {
    SCOPED_TRACE(filling.name);
    EntrySet set;
    filling.fill(set, files);
    size_t length = 0;
    for (const File& entry : set) {
      ASSERT_EQ(entry.path.size(), length);
      const auto first = std::find_if(files.begin(), files.end(),
                                      [&](const File& file) { return file.path.size() == length; });
      EXPECT_EQ(entry.size, first->size);  // the first of its length, whatever its case
      ++length;
    }
    EXPECT_EQ(length, whole.size() + 1);
  }
}

}  // namespace
