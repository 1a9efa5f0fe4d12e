#include "os/collation.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unicode/locid.h>
#endif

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

// Printable ASCII texts that differ only in some places, as paths of one folder do.
std::vector<std::u16string> SimilarAsciiTexts() {
  const std::u16string alphabet = u" !$'()+,-.09;=@AZ[\\]_`az{}~aAbBeE";
  std::mt19937 random(7);
  std::vector<std::u16string> texts = {u"Data\\a", u"data\\A-b", u"Data\\a-", u"Data\\ab"};
  for (int i = 0; i < 300; ++i) {
    std::u16string text = texts[random() % texts.size()];
    text.insert(random() % (text.size() + 1), 1, alphabet[random() % alphabet.size()]);
    if (random() % 3 == 0) text.erase(random() % text.size(), 1);
    texts.push_back(text);
  }
  return texts;
}

void ExpectKeysOrderAsTheComparison(const std::vector<std::u16string>& texts) {
  std::vector<os::CollationKey> keys;
  for (const std::u16string& text : texts) keys.emplace_back(text);
  for (size_t a = 0; a < texts.size(); ++a) {
    for (size_t b = 0; b < texts.size(); ++b) {
      const int by_compare = texts[a].empty() || texts[b].empty()
                                 ? Sign(int(!texts[a].empty()) - int(!texts[b].empty()))
                                 : Sign(os::CompareIgnoringCase(texts[a], texts[b]));
      ASSERT_EQ(Sign(os::CompareKeys(keys[a], keys[b])), by_compare)
          << testing::PrintToString(texts[a]) << " vs " << testing::PrintToString(texts[b]);
    }
  }
}

TEST(Collation, CollationKeysOrderAsTheComparison) {
  std::vector<std::u16string> texts = SimilarAsciiTexts();
  // Texts outside ASCII sort by sort keys natively; mixed with ranked ones they must agree too.
  for (const char16_t* other : {u"Data\\\u00E1", u"data\\\u00C1-b", u"\u0141\u00F3d\u017A",
                                u"Data\\a\u0301", u"", u"Data\\a\t"}) {
    texts.push_back(other);
  }
  ExpectKeysOrderAsTheComparison(texts);
#ifndef _WIN32
  std::string ranks;
  EXPECT_TRUE(os::AppendCollationRanks(u"Data\\A-b ~x.txt", ranks));  // the quick form is used
  EXPECT_FALSE(os::AppendCollationRanks(u"Data\\\u00E1", ranks));
#endif
}

#ifndef _WIN32
// A locale that tailors ASCII letters ("aa" is a letter of its own in Danish, after "z") must
// not use ranks. Collators are made per thread on first use: a new thread sees the locale.
TEST(Collation, TailoredLocaleUsesSortKeys) {
  const icu::Locale saved = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("da", "DK"), status);
  std::thread([] {
    std::string ranks;
    EXPECT_FALSE(os::AppendCollationRanks(u"aa", ranks));
    EXPECT_GT(os::CompareIgnoringCase(u"aa", u"z"), 0);
    ExpectKeysOrderAsTheComparison({u"aa", u"AA", u"z", u"ab", u"a", u"b", u"\u00E5"});
  }).join();
  icu::Locale::setDefault(saved, status);
}
#endif

}  // namespace
