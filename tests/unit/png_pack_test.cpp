#include "core/png_pack.h"

#include <gtest/gtest.h>
#include <vector>

#include "core/png_pack_builder.h"
#include "core/sha1_digest.h"
#include "support/png_fixtures.h"
#include "support/scripted_dialogs.h"
#include "toolkit/exception.h"
#include "toolkit/headless/resource_table.h"

namespace {

constexpr uint16_t kPackId = 7;

std::vector<uint8_t> Pack(const std::vector<PackImage>& images) {
  return BuildPngPack(images).value();
}

// A resource whose clear body is given as it is, sealed and scrambled as a pack is.
std::vector<uint8_t> SealedBody(std::vector<uint8_t> body) {
  const Sha1Digest seal = Sha1(body);
  for (size_t i = 0; i < body.size(); ++i) body[i] ^= seal[i % kSha1Size];
  body.insert(body.end(), seal.begin(), seal.end());
  return body;
}

void AppendRecord(std::vector<uint8_t>& body, int32_t number, uint32_t extra, uint32_t offset) {
  for (const uint32_t value : {static_cast<uint32_t>(number), extra, offset}) {
    for (int shift = 0; shift < 32; shift += 8)
      body.push_back(static_cast<uint8_t>(value >> shift));
  }
}

class PngPackTest : public testing::Test {
 protected:
  void SetUp() override { ClearResources(); }
  void TearDown() override { ClearResources(); }

  TPngImage Image(TPngPack& pack, int32_t number) {
    TPngImage image;
    pack.GetImage(number, image);
    return image;
  }

  // Load must refuse the resource and leave the pack empty, without a message or an exit: the
  // launcher ends with exit code 1.
  void ExpectRefused(PackStatus status, const std::string& what) {
    ScriptedDialogs dialogs;
    TPngPack pack;
    EXPECT_EQ(pack.Load(kPackId), status) << what;
    EXPECT_TRUE(pack.Entries().empty()) << what;
    EXPECT_TRUE(dialogs.Boxes().empty()) << what << ": no message is shown";
    EXPECT_TRUE(dialogs.ExitCodes().empty()) << what;
  }

  ScriptedDialogs dialogs_;
};

TEST_F(PngPackTest, OneImageIsFoundByItsNumberOnly) {
  const TPngImage picture = PatternImage(3, 2, true, 1);
  SetRcData(kPackId, Pack({{42, PngFile(picture)}}));
  TPngPack pack;
  ASSERT_EQ(pack.Load(kPackId), PackStatus::Loaded);
  EXPECT_EQ(pack.Entries(), (std::vector<TEntry>{{42, 0, 0}}));
  EXPECT_EQ(Image(pack, 42), picture);
  try {
    Image(pack, 43);
    ADD_FAILURE() << "43 found";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), u"No such image!");
  }
}

TEST_F(PngPackTest, TheRecordNearestTheEndWinsAndMinusOneAndExtraAreOrdinary) {
  const TPngImage first = PatternImage(2, 2, false, 1);
  const TPngImage second = PatternImage(4, 1, true, 2);
  const TPngImage background = PatternImage(1, 3, true, 3);
  SetRcData(kPackId, Pack({{5, PngFile(first), 0xFFFFFFFF},
                           {-1, PngFile(background), 123},
                           {5, PngFile(second), 0}}));
  TPngPack pack;
  ASSERT_EQ(pack.Load(kPackId), PackStatus::Loaded);
  ASSERT_EQ(pack.Entries().size(), 3u);
  EXPECT_EQ(pack.Entries()[0].number, 5);  // the last record of the table comes first
  EXPECT_EQ(pack.Entries()[1].extra, 123u);
  EXPECT_EQ(pack.Entries()[2].offset, 0u);
  EXPECT_EQ(Image(pack, 5), second);
  EXPECT_EQ(Image(pack, -1), background);
  EXPECT_EQ(Image(pack, -1), background) << "every request decodes anew";
}

TEST_F(PngPackTest, LoadingAgainGivesTheSameRecordsOnce) {
  SetRcData(kPackId, Pack({{1, PngFile(PatternImage(1, 1, false, 1))},
                           {2, PngFile(PatternImage(1, 1, false, 2))}}));
  TPngPack pack;
  ASSERT_EQ(pack.Load(kPackId), PackStatus::Loaded);
  const std::vector<TEntry> first = pack.Entries();
  EXPECT_EQ(pack.Load(kPackId), PackStatus::Loaded);
  EXPECT_EQ(pack.Entries(), first);
  EXPECT_EQ(pack.Load(std::nullopt), PackStatus::Loaded);  // no identifier: nothing changes
  EXPECT_EQ(pack.Entries(), first);
}

TEST_F(PngPackTest, AnyFlippedByteBreaksTheSeal) {
  const std::vector<uint8_t> good = Pack({{9, PngFile(PatternImage(1, 1, false, 5))}});
  for (size_t i = 0; i < good.size(); ++i) {
    std::vector<uint8_t> broken = good;
    broken[i] ^= 0x01;
    SetRcData(kPackId, broken);
    ExpectRefused(PackStatus::BadSeal,
                  "byte " + std::to_string(i) + " of " + std::to_string(good.size()));
  }
}

TEST_F(PngPackTest, AMissingOrTooShortResourceIsRefused) {
  ExpectRefused(PackStatus::NoResource, "missing");
  for (const size_t size : {0, 1, 19}) {
    SetRcData(kPackId, std::vector<uint8_t>(size, 0));
    ExpectRefused(PackStatus::BadSeal, std::to_string(size) + " bytes");
  }
}

// Open reads bytes as Load reads the resource, and answers false where Load gives BadSeal.
TEST_F(PngPackTest, OpenRefusesWhatLoadRefuses) {
  const std::vector<uint8_t> good = Pack(
      {{9, PngFile(PatternImage(2, 1, false, 5))}, {-1, PngFile(PatternImage(1, 1, true, 6))}});
  SetRcData(kPackId, good);
  TPngPack loaded;
  ASSERT_EQ(loaded.Load(kPackId), PackStatus::Loaded);
  TPngPack opened;
  ASSERT_TRUE(opened.Open(good));
  EXPECT_EQ(opened.Entries(), loaded.Entries());
  EXPECT_EQ(Image(opened, 9), Image(loaded, 9));

  for (const size_t flipped : {size_t{0}, good.size() / 2, good.size() - 1}) {
    std::vector<uint8_t> broken = good;
    broken[flipped] ^= 0x80;
    EXPECT_FALSE(opened.Open(broken)) << "byte " << flipped;
    EXPECT_TRUE(opened.Entries().empty()) << "a failed open leaves the pack empty";
  }
  EXPECT_FALSE(opened.Open(std::vector<uint8_t>(19, 0)));
  EXPECT_TRUE(opened.Open(good)) << "a pack opens again after a failure";
  EXPECT_EQ(opened.Entries(), loaded.Entries());
}

TEST_F(PngPackTest, AMalformedTableNeverReadsBeforeTheBody) {
  struct Case {
    std::vector<uint8_t> body;
    size_t records;
  };
  std::vector<uint8_t> no_zero_offset(6, 0xAA);  // 6 bytes, then two records without offset 0
  AppendRecord(no_zero_offset, 1, 0, 5);
  AppendRecord(no_zero_offset, 2, 0, 7);
  const Case cases[] = {
      {{}, 0},               // only the seal
      {{1, 2, 3, 4, 5}, 0},  // shorter than one record
      {no_zero_offset, 2},   // the walk stops at the start of the body
  };
  for (const Case& c : cases) {
    SetRcData(kPackId, SealedBody(c.body));
    TPngPack pack;
    ASSERT_EQ(pack.Load(kPackId), PackStatus::Loaded);
    EXPECT_EQ(pack.Entries().size(), c.records);
    TPngImage image;
    EXPECT_THROW(pack.GetImage(c.records ? 1 : 0, image), Exception);
  }
}

TEST_F(PngPackTest, AnOffsetThatIsNoPngRaisesThePngError) {
  std::vector<uint8_t> body = PngFile(PatternImage(1, 1, false, 1));
  const auto png_size = static_cast<uint32_t>(body.size());
  AppendRecord(body, 0, 0, 0);
  AppendRecord(body, 1, 0, 3);                // inside the first image
  AppendRecord(body, 2, 0, png_size + 1000);  // beyond the body
  SetRcData(kPackId, SealedBody(body));
  TPngPack pack;
  ASSERT_EQ(pack.Load(kPackId), PackStatus::Loaded);
  TPngImage image;
  for (const int32_t number : {1, 2}) {
    try {
      pack.GetImage(number, image);
      ADD_FAILURE() << number << " decoded";
    } catch (const Exception& error) {
      EXPECT_NE(error.Message(), u"No such image!");
    }
  }
  pack.GetImage(0, image);
  EXPECT_EQ(image, PatternImage(1, 1, false, 1));
}

}  // namespace
