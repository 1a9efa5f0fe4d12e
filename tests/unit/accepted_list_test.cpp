// What a keyed launcher remembers of the signed list it accepted last, and how it judges the
// next list by it.
#include "core/accepted_list.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string kDigest(64, 'a');

TEST(AcceptedList, NumbersAreDecimalAndFitIn64Bits) {
  const struct {
    std::string text;
    std::optional<uint64_t> number;
  } cases[] = {
      {"0", 0},
      {"1766131200", 1766131200},
      {"18446744073709551615", UINT64_MAX},
      {"007", 7},
      {"18446744073709551616", {}},
      {"", {}},
      {"-1", {}},
      {"+1", {}},
      {" 1", {}},
      {"1 ", {}},
      {"0x10", {}},
      {"1e9", {}},
      {"000000000000000000001", {}},  // 21 digits, however small
  };
  for (const auto& c : cases) EXPECT_EQ(ParseListNumber(c.text), c.number) << c.text;
}

TEST(AcceptedList, TheFileReadsBackExactlyAndNothingElseReads) {
  const AcceptedList list{1766131200, kDigest};
  EXPECT_EQ(AcceptedListText(list), "1766131200 " + kDigest + "\n");
  EXPECT_EQ(ParseAcceptedList(AcceptedListText(list)), list);
  for (const std::string& text : std::vector<std::string>{
           "1766131200 " + kDigest, "1766131200  " + kDigest + "\n",
           "1766131200 " + kDigest + "a\n", "1766131200 " + std::string(64, 'A') + "\n",
           "x " + kDigest + "\n", std::string(), "1766131200 " + kDigest + "\n\n"}) {
    EXPECT_FALSE(ParseAcceptedList(text).has_value()) << text;
  }
}

TEST(AcceptedList, ANumberBelowOrAnEqualNumberWithOtherContentIsRefused) {
  const AcceptedList accepted{100, kDigest};
  const std::string other(64, 'b');
  const struct {
    std::optional<AcceptedList> accepted;
    std::string number;
    std::string digest;
    ListTrust trust;
  } cases[] = {
      {std::nullopt, "", kDigest, ListTrust::Trusted},  // nothing to go by: the timestamps decide
      {std::nullopt, "5", kDigest, ListTrust::Trusted},
      {std::nullopt, "five", kDigest, ListTrust::NumberMalformed},
      {accepted, "101", other, ListTrust::Trusted},
      {accepted, "100", kDigest, ListTrust::Trusted},  // the same list again
      {accepted, "100", other, ListTrust::NumberReused},
      {accepted, "99", kDigest, ListTrust::LowerNumber},
      {accepted, "", kDigest, ListTrust::NumberMissing},
      {accepted, "1e3", other, ListTrust::NumberMalformed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckListNumber(c.accepted, c.number, c.digest), c.trust)
        << c.accepted.has_value() << " " << c.number;
  }
  EXPECT_EQ(ListDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
