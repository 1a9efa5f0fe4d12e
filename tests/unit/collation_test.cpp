#include "os/collation.h"

#include <gtest/gtest.h>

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

}  // namespace
