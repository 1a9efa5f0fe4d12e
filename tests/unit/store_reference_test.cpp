/*
 * Checks how the four store attributes of a list entry become a StoreReference, first from bare
 * strings and then from whole lists. StoreAttributes writes the attributes and List splices them
 * into a list of three entries, so a test can give them to the normal entry, to the other two, or
 * to none. The last test sends such a list and a plain one through ParseManifest and compares the
 * results field by field, since both must read alike.
 */
#include "core/store_reference.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/manifest.h"
#include "support/scripted_dialogs.h"

namespace {

// Names are 64 lower case hexadecimal digits. A name of one repeated digit looks the same with its
// digits or bytes swapped; the tail "0f" of kPack makes such a mix-up show when the name is turned
// back into text.
const std::string kIndex(64, 'a');
const std::string kPack = std::string(62, 'b') + "0f";

TEST(StoreReference, ReadsOnlyWellFormedValues) {
  // The first two rows are sound, and the rows between them and the last spoil one value each, so
  // a refusal points at that value. The 23-digit pack size does not fit in 64 bits and must be
  // refused, not wrapped to a smaller number.
  const struct {
    std::string index, index_size, pack, pack_size;
    bool read;
  } cases[] = {
      {kIndex, "112", kPack, "900", true},
      {kIndex, "50331712", kPack, "1099511627776", true},  // both at their limits
      {kIndex, "50331713", kPack, "900", false},           // an index larger than any
      {kIndex, "112", kPack, "1099511627777", false},      // a pack larger than any
      {kIndex, "63", kPack, "900", false},                 // smaller than a header
      {std::string(64, 'A'), "112", kPack, "900", false},  // upper case: another spelling
      {kIndex.substr(1), "112", kPack, "900", false},
      {kIndex + "0", "112", kPack, "900", false},
      {kIndex, "112", std::string(63, 'b') + "g", "900", false},
      {kIndex, "+112", kPack, "900", false},
      {kIndex, "112", kPack, "-1", false},
      {kIndex, " 112", kPack, "900", false},
      {kIndex, "0x70", kPack, "900", false},
      {kIndex, "112", kPack, "99999999999999999999999", false},
      {kIndex, "112", kPack, "", false},
      {"", "", "", "", false},
  };
  for (const auto& c : cases) {
    const std::optional<StoreReference> read =
        ParseStoreReference(c.index, c.index_size, c.pack, c.pack_size);
    EXPECT_EQ(read.has_value(), c.read) << c.index_size << " " << c.pack_size << " " << c.index;
  }
  const StoreReference read = *ParseStoreReference(kIndex, "112", kPack, "900");
  EXPECT_EQ(Sha256Text(read.index), kIndex);
  EXPECT_EQ(Sha256Text(read.pack), kPack);
  EXPECT_EQ(read.index_size, 112u);
  EXPECT_EQ(read.pack_size, 900u);
}

// The leading space is needed because List appends this text right after the closing quote of
// another attribute. Passing "x" as the index size spoils that one value and leaves the other
// three sound.
std::string StoreAttributes(const std::string& index_size = "112") {
  return " store-index=\"" + kIndex + "\" store-index-size=\"" + index_size + "\" store-pack=\"" +
         kPack + "\" store-pack-size=\"900\"";
}

// The second argument goes to both the self and the critical entry, the first to the normal entry
// alone.
std::string List(const std::string& big_attributes, const std::string& small_attributes = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files number=\"7\">\n"
         "<self path=\"launcher.exe\" size=\"10\" hash=\"0123456789abcdef0123456789abcdef\"" +
         small_attributes +
         "/>\n"
         "<critical path=\"system\\game.exe\" size=\"20\" "
         "hash=\"00112233445566778899aabbccddeeff\" timestamp=\"41d95b0c5a800000\"" +
         small_attributes +
         "/>\n"
         "<normal path=\"data\\big.pak\" size=\"9437185\" "
         "hash=\"ffeeddccbbaa99887766554433221100\" "
         "timestamp=\"41d95b0c5a800000\"" +
         big_attributes + "/>\n</files>\n";
}

TEST(StoreReference, ListGivesTheReferenceOfEachEntryThatHasOne) {
  const auto references = StoreReferencesOfList(List(StoreAttributes()));
  ASSERT_EQ(references.size(), 1u);
  ASSERT_TRUE(references.count(u"data\\big.pak"));
  EXPECT_EQ(references.at(u"data\\big.pak").pack_size, 900u);
  // The self entry is no client file of the store; a malformed entry has no reference.
  const auto small = StoreReferencesOfList(List("", StoreAttributes()));
  EXPECT_EQ(small.size(), 1u);
  EXPECT_TRUE(small.count(u"system\\game.exe"));
  EXPECT_TRUE(StoreReferencesOfList(List(StoreAttributes("x"))).empty());
  // A list cut off inside a tag gives an empty map; an exception would fail the test.
  EXPECT_TRUE(StoreReferencesOfList("<files><normal path=").empty());
}

// A reader that knows nothing of the store reads the same entries from a list that carries it.
TEST(StoreReference, ClassicReaderIgnoresTheStoreAttributes) {
  ScriptedDialogs dialogs;
  EntrySet classic_entries, store_entries;
  File classic_self, store_self;
  std::string classic_number, store_number;
  ASSERT_TRUE(ParseManifest(List(""), classic_entries, classic_self, &classic_number));
  ASSERT_TRUE(ParseManifest(List(StoreAttributes(), StoreAttributes()), store_entries, store_self,
                            &store_number));
  EXPECT_TRUE(dialogs.Boxes().empty());
  const std::vector<File> classic(classic_entries.begin(), classic_entries.end());
  const std::vector<File> with_store(store_entries.begin(), store_entries.end());
  // Two, because the self entry comes back in its own File and not in the set. The loop below
  // indexes both vectors by one count, so unequal sizes must end the test here.
  ASSERT_EQ(with_store.size(), 2u);
  ASSERT_EQ(classic.size(), with_store.size());
  for (size_t i = 0; i < classic.size(); ++i) {
    EXPECT_EQ(with_store[i].path, classic[i].path);
    EXPECT_EQ(with_store[i].hash, classic[i].hash);
    EXPECT_EQ(with_store[i].size, classic[i].size);
    EXPECT_EQ(with_store[i].timestamp.Bits(), classic[i].timestamp.Bits());
    EXPECT_EQ(with_store[i].critical, classic[i].critical);
    EXPECT_EQ(with_store[i].once, classic[i].once);
  }
  EXPECT_EQ(store_self.path, classic_self.path);
  EXPECT_EQ(store_self.hash, classic_self.hash);
  EXPECT_EQ(store_number, classic_number);
}

}  // namespace
