// Files on disk hashed side by side: the digests and results are HashFile's, in every lane set
// this processor offers.
#include "core/file_lanes.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "support/lane_hashing.h"
#include "support/temp_folder.h"

namespace {

std::string Pattern(size_t length, size_t seed) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 31 + seed * 7) % 253);
  return bytes;
}

// Hashes every path through the lanes, adding a file whenever one is free, and gives each tag's
// result.
std::map<size_t, std::optional<Digest>> HashAll(FileLanes& lanes,
                                                const std::vector<std::u16string>& paths) {
  std::map<size_t, std::optional<Digest>> digests;
  size_t next = 0;
  while (next < paths.size() || lanes.InFlight() > 0) {
    while (next < paths.size() && lanes.InFlight() < lanes.Capacity()) {
      const size_t tag = next++;
      EXPECT_TRUE(lanes.Add(paths[tag], tag)) << tag;
    }
    const FileLanes::Hashed hashed = lanes.Next();
    EXPECT_FALSE(digests.count(hashed.tag)) << hashed.tag;
    digests[hashed.tag] = hashed.digest;
  }
  return digests;
}

class FileLanesTest : public testing::TestWithParam<Md5LaneSet> {
 protected:
  void SetUp() override {
    if (!Offered(GetParam())) GTEST_SKIP() << "this processor does not offer the set";
  }

  TempFolder folder_;
};

// More files than lanes, of lengths around a block, around the 32 KiB the lanes read at a time
// and of several pieces: lanes end at different times and take the next file.
TEST_P(FileLanesTest, EveryFileGetsItsOwnDigest) {
  const size_t lengths[] = {0,
                            1,
                            55,
                            56,
                            63,
                            64,
                            65,
                            32'767,
                            32'768,
                            32'769,
                            65'536,
                            100'000,
                            3 * 32'768 + 17,
                            5,
                            300'001,
                            64 * 7,
                            131'072,
                            2,
                            32'768 - 56,
                            9'999};
  std::vector<std::u16string> paths;
  std::vector<std::string> contents;
  for (size_t i = 0; i < std::size(lengths); ++i) {
    contents.push_back(Pattern(lengths[i], i));
    std::u16string name = u"f";
    name += static_cast<char16_t>(u'a' + i);
    paths.push_back(folder_.File(name));
    os::WriteWholeFile(paths.back(), contents.back());
  }
  FileLanes lanes(GetParam());
  const std::map<size_t, std::optional<Digest>> digests = HashAll(lanes, paths);
  ASSERT_EQ(digests.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    ASSERT_TRUE(digests.at(i).has_value()) << i;
    EXPECT_EQ(*digests.at(i), OpenSslMd5(contents[i])) << "length " << lengths[i];
  }
  EXPECT_EQ(lanes.InFlight(), 0u);
}

// A file alone from its start goes to the scalar digest; it must give the same.
TEST_P(FileLanesTest, AFileAloneGetsTheSameDigest) {
  const std::string content = Pattern(70'001, 3);
  const std::u16string path = folder_.File(u"alone.bin");
  os::WriteWholeFile(path, content);
  FileLanes lanes(GetParam());
  ASSERT_TRUE(lanes.Add(path, 7));
  const FileLanes::Hashed hashed = lanes.Next();
  EXPECT_EQ(hashed.tag, 7u);
  ASSERT_TRUE(hashed.digest.has_value());
  EXPECT_EQ(*hashed.digest, OpenSslMd5(content));
}

// What cannot be opened, or read, ends as HashFile's result does: a missing file is named and
// takes no lane; a folder (which POSIX opens but cannot read) gives HashFile's digest beside a
// file in another lane.
TEST_P(FileLanesTest, UnopenableAndUnreadablePathsEndAsForHashFile) {
  FileLanes lanes(GetParam());
  const std::u16string missing = folder_.File(u"missing.bin");
  const HashResult refused = lanes.Add(missing, 1);
  EXPECT_EQ(refused.status, HashStatus::NotOpened);
  EXPECT_EQ(refused.path, missing);
  Digest unused{};
  EXPECT_EQ(refused.errorCode, HashFile(missing, unused).errorCode);
  EXPECT_EQ(lanes.InFlight(), 0u);

  const std::u16string folder = folder_.File(u"folder");
  std::filesystem::create_directory(std::filesystem::path(folder));
  Digest expected{};
  const HashResult by_hash_file = HashFile(folder, expected);
  const std::u16string file = folder_.File(u"file.bin");
  os::WriteWholeFile(file, Pattern(1000, 1));
  ASSERT_TRUE(lanes.Add(file, 2));
  const HashResult added = lanes.Add(folder, 3);
  ASSERT_EQ(added.status, by_hash_file.status);
  if (!added) return;  // Windows does not open a folder as a file
  std::map<size_t, std::optional<Digest>> digests;
  while (lanes.InFlight() > 0) {
    const FileLanes::Hashed hashed = lanes.Next();
    digests[hashed.tag] = hashed.digest;
  }
  EXPECT_EQ(digests.at(2), OpenSslMd5(Pattern(1000, 1)));
  EXPECT_EQ(digests.at(3), expected);
}

INSTANTIATE_TEST_SUITE_P(EverySet, FileLanesTest,
                         testing::Values(Md5LaneSet::Sse2, Md5LaneSet::Avx2, Md5LaneSet::Avx512),
                         [](const testing::TestParamInfo<Md5LaneSet>& set) {
                           return LaneSetName(set.param);
                         });

}  // namespace
