// The multi-buffer MD5 against OpenSSL's, in every lane set this processor offers: each set is
// chosen explicitly, so a machine with AVX-512 checks the SSE2 and AVX2 kernels too.
#include "core/md5_lanes.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "support/lane_hashing.h"

namespace {

std::string Random(std::mt19937& random, size_t length) {
  std::string bytes(length, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

class Md5LanesTest : public testing::TestWithParam<Md5LaneSet> {
 protected:
  void SetUp() override {
    if (!Offered(GetParam())) GTEST_SKIP() << "this processor does not offer the set";
  }

  // Every message's digest from the lanes, against OpenSSL's.
  template <class PieceLength>
  void ExpectOpenSslDigests(const std::vector<std::string>& messages, PieceLength pieceLength) {
    const std::vector<Digest> digests = HashSideBySide(GetParam(), messages, pieceLength);
    for (size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(digests[i], OpenSslMd5(messages[i]))
          << "message " << i << " of length " << messages[i].size();
    }
  }
};

TEST_P(Md5LanesTest, HoldsAsManyLanesAsTheSetHasRegisterLanes) {
  EXPECT_EQ(Md5Lanes(GetParam()).Count(), static_cast<size_t>(GetParam()));
}

// The test suite of RFC 1321, more messages than four lanes hold, each message in one piece.
TEST_P(Md5LanesTest, GivesTheDigestsOfRfc1321) {
  const std::vector<std::string> messages = {
      "",
      "a",
      "abc",
      "message digest",
      "abcdefghijklmnopqrstuvwxyz",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
      "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
  };
  const char* const expected[] = {
      "d41d8cd98f00b204e9800998ecf8427e", "0cc175b9c0f1b6a831c399e269772661",
      "900150983cd24fb0d6963f7d28e17f72", "f96b697d7cb7938d525a2f31aaf161d0",
      "c3fcd3d76192e4007dfb496cca67e13b", "d174ab98d277d9f5a5611c2c9f419d9f",
      "57edf4a22be3c955ac49da2e2107b67a",
  };
  const std::vector<Digest> digests =
      HashSideBySide(GetParam(), messages, [](size_t left) { return left; });
  for (size_t i = 0; i < messages.size(); ++i) {
    const std::string hex = expected[i];
    EXPECT_EQ(digests[i], DecodeHashText(std::u16string(hex.begin(), hex.end()), HashRule::Strict))
        << messages[i];
  }
}

// Every length from empty to past three blocks, so each lands once on every byte of a block,
// around the 55/56 bytes where the padding takes a second block, and around the block's end;
// all in lanes side by side, each lane's message a byte longer than the one before.
TEST_P(Md5LanesTest, EveryLengthAroundTheBlockAndThePaddingGivesOpenSslsDigest) {
  std::mt19937 random(1321);
  std::vector<std::string> messages;
  for (size_t length = 0; length <= 3 * 64 + 9; ++length)
    messages.push_back(Random(random, length));
  SCOPED_TRACE("whole messages");
  ExpectOpenSslDigests(messages, [](size_t left) { return left; });
  SCOPED_TRACE("pieces of 1 to 70 bytes, some empty");
  ExpectOpenSslDigests(
      messages, [&](size_t left) { return std::min(left, static_cast<size_t>(random() % 71)); });
}

// Long and short messages at random in pieces at random: lanes end at different times and take
// the next message while the others go on, and a piece can end anywhere inside a block.
TEST_P(Md5LanesTest, RandomLengthsInRandomPiecesGiveOpenSslsDigests) {
  std::mt19937 random(20240501);
  std::vector<std::string> messages;
  for (int i = 0; i < 300; ++i) {
    const size_t length = random() % 4 == 0 ? random() % 20'000 : random() % 700;
    messages.push_back(Random(random, length));
  }
  ExpectOpenSslDigests(messages, [&](size_t left) {
    // Whole blocks most often, as files are read; odd lengths too.
    const size_t piece = random() % 2 ? 64 * (1 + random() % 40) : 1 + random() % 300;
    return std::min(left, piece);
  });
}

INSTANTIATE_TEST_SUITE_P(EverySet, Md5LanesTest,
                         testing::Values(Md5LaneSet::Sse2, Md5LaneSet::Avx2, Md5LaneSet::Avx512),
                         [](const testing::TestParamInfo<Md5LaneSet>& set) {
                           return LaneSetName(set.param);
                         });

TEST(Md5LaneSets, Sse2IsAlwaysOfferedAndTheWidestComesLast) {
  const std::vector<Md5LaneSet> offered = OfferedMd5LaneSets();
  ASSERT_FALSE(offered.empty());
  EXPECT_EQ(offered.front(), Md5LaneSet::Sse2);
  EXPECT_EQ(WidestMd5LaneSet(), offered.back());
}

}  // namespace
