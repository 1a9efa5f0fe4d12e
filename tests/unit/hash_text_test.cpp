#include "core/hash_text.h"

#include <gtest/gtest.h>

#include "toolkit/exception.h"

namespace {

constexpr Digest kMixedCaseDigest = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                     0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89};

TEST(HashText, DecodesEitherCaseUnderBothRules) {
  const std::u16string text = u"0123456789ABCDEFabcdef0123456789";
  EXPECT_EQ(DecodeHashText(text, HashRule::Strict), kMixedCaseDigest);
  EXPECT_EQ(DecodeHashText(text, HashRule::Lenient), kMixedCaseDigest);
}

TEST(HashText, LenientRuleIgnoresWhatFollowsTheFirst32Characters) {
  EXPECT_EQ(DecodeHashText(u"0123456789ABCDEFabcdef0123456789zz", HashRule::Lenient),
            kMixedCaseDigest);
}

struct BadHash {
  std::u16string text;
  HashRule rule;
};

void PrintTo(const BadHash& bad, std::ostream* out) {
  *out << (bad.rule == HashRule::Strict ? "strict " : "lenient ") << testing::PrintToString(bad.text);
}

class HashTextRejects : public testing::TestWithParam<BadHash> {};

TEST_P(HashTextRejects, WithTheWholeTextInTheMessage) {
  const BadHash& bad = GetParam();
  try {
    DecodeHashText(bad.text, bad.rule);
    FAIL() << "accepted " << testing::PrintToString(bad.text);
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), u"Invalid hash: " + bad.text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HashTextRejects,
    testing::Values(BadHash{u"0123456789abcdef0123456789abcde", HashRule::Strict},   // 31
                    BadHash{u"0123456789abcdef0123456789abcde", HashRule::Lenient},  // 31
                    BadHash{u"0123456789abcdef0123456789abcdef0", HashRule::Strict},  // 33
                    BadHash{u"0x23456789abcdef0123456789abcdef", HashRule::Strict},
                    BadHash{u"0x23456789abcdef0123456789abcdef", HashRule::Lenient},
                    BadHash{u"", HashRule::Lenient},
                    BadHash{u"0123456789abcdef0123456789abcdeg", HashRule::Strict},
                    // A fullwidth digit is a digit to the locale, not to a digest.
                    BadHash{u"\uFF10123456789abcdef0123456789abcdef", HashRule::Lenient}));

}  // namespace
