#include "os/collation.h"

#include <gtest/gtest.h>
#include <string>

namespace {

TEST(Collation, IgnoresLetterCaseInFileNames) {
  EXPECT_EQ(os::CompareIgnoringCase(u"Data\\A.txt", u"data\\a.TXT"), 0);
  EXPECT_EQ(os::CompareIgnoringCase(u"\u0141\u00D3D\u0179.PAK", u"\u0142\u00F3d\u017A.pak"), 0);
}

TEST(Collation, OrdersDistinctNames) {
  EXPECT_LT(os::CompareIgnoringCase(u"", u"a"), 0);
  EXPECT_LT(os::CompareIgnoringCase(u"a.txt", u"B.txt"), 0);
  EXPECT_GT(os::CompareIgnoringCase(u"b.txt", u"A.txt"), 0);
  EXPECT_NE(os::CompareIgnoringCase(u"data\\a.txt", u"data\\\u00E1.txt"), 0);  // accents count
}

int Sign(int value) { return (value > 0) - (value < 0); }

// The entry set orders by sort keys; they must order every pair as the comparison does.
TEST(Collation, SortKeysOrderAsTheComparison) {
  const std::u16string names[] = {
      u"",
      u"a",
      u"A",
      u"a.txt",
      u"B.txt",
      u"Data\\A.txt",
      u"data\\a.TXT",
      u"data\\\u00E1.txt",
      u"data\\\u00C1.TXT",
      u"Data\\b",
      u"Data-b",
      u"data_b",
      u"Datab",
      u"data b",
      u"data'b",
      u"file10.dat",
      u"file9.dat",
      u"FILE9.DAT",
      u"\u0141\u00D3D\u0179.PAK",
      u"\u0142\u00F3d\u017A.pak",
      u"stra\u00DFe",
      u"STRASSE",
      u"\u00E6",
      u"ae",
      u"\u6F22\u5B57",
      u"~x",
      u"$x",
      u"1x",
      u"Zz",
      u"\u00FF",
  };
  for (const std::u16string& a : names) {
    for (const std::u16string& b : names) {
      const int by_keys = Sign(os::SortKeyIgnoringCase(a).compare(os::SortKeyIgnoringCase(b)));
      const int by_compare = a.empty() || b.empty() ? Sign(int(!a.empty()) - int(!b.empty()))
                                                    : Sign(os::CompareIgnoringCase(a, b));
      EXPECT_EQ(by_keys, by_compare)
          << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
    }
  }
}

}  // namespace
