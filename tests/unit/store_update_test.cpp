#include "core/store_update.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>
#include <random>
#include <string>
#include <vector>

#include "core/store_chunker.h"
#include "core/store_index.h"
#include "core/store_plan.h"
#include "os/file.h"
#include "publish/store_writer.h"
#include "support/file_pack_source.h"
#include "support/noise.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

Digest Md5(const std::string& bytes) {
  Digest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

// Version 1 and version 2 of a 3 MiB file, version 2 published into a store folder as the
// publisher writes it, and a game folder whose file is version 1.
class StoreUpdateTest : public testing::Test {
 public:  // the fault table's planters reach in
  StoreUpdateTest() {
    v1_ = Noise(1, 3 << 20);
    v2_ = v1_;
    v2_.replace(3 << 19, 100'000, Noise(2, 100'000));  // 100 kB changed in the middle
    reference_ = Published(v2_);
    index_ = Read(StorePath(reference_.index, StoreFileKind::Index));
    pack_ = std::make_unique<FilePackSource>(
        StorePath(reference_.pack, StoreFileKind::Pack).u16string());
    SetLocal(v1_);
  }

  fs::path Folder() const { return fs::path(folder_.Path()); }
  static std::string Read(const fs::path& path) { return os::ReadWholeFile(path.u16string()); }
  void SetLocal(const std::string& content) { os::WriteWholeFile(Local().u16string(), content); }
  fs::path Local() const { return Folder() / "game" / "data.pak"; }
  fs::path Staging() const { return Folder() / "game" / "data.pak.staging"; }

  StoreReference Published(const std::string& content) {
    const fs::path source = Folder() / "source.bin";
    os::WriteWholeFile(source.u16string(), content);
    fs::create_directories(Folder() / "game");
    return publish::WriteStoreVersion(source, Folder() / "server")->reference;
  }

  fs::path StorePath(const Sha256Digest& name, StoreFileKind kind) const {
    return Folder() / "server" / StoreFilePath(name, kind);
  }

  StoreTarget Target() const {
    StoreTarget target;
    target.local_file = Local().u16string();
    target.staging_file = Staging().u16string();
    target.md5 = Md5(v2_);
    target.classic_stream_size = 4 << 20;  // more than the whole pack
    return target;
  }

  StoreOutcome Update(const StoreTarget& target) {
    return UpdateFromStore(reference_, Bytes(index_), target, *pack_);
  }

  // Gives the index other bytes and names it by them, as a server's own index would be.
  void ReplaceIndex(const std::vector<uint8_t>& bytes) {
    index_ = Text(bytes);
    reference_.index = Sha256(bytes);
    reference_.index_size = bytes.size();
  }

  StoreIndex ParsedIndex() const { return *ParseStoreIndex(Bytes(index_)).index; }

  // A chunk that holds the edit: one that travels.
  StoreChunk EditedChunk() const {
    for (const StoreChunk& chunk : ParsedIndex().chunks) {
      if (chunk.file_offset + chunk.length > (3u << 19)) return chunk;
    }
    return {};
  }

  TempFolder folder_;
  std::string v1_, v2_, index_;
  StoreReference reference_;
  std::unique_ptr<FilePackSource> pack_;
};

// Only the chunks around the edit travel, in one range; the rest comes from the local file.
TEST_F(StoreUpdateTest, AnEditCostsTheChunksAroundIt) {
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  StoreTarget target = Target();
  target.progress = [&](uint64_t done, uint64_t total) { progress.emplace_back(done, total); };
  const StoreOutcome outcome = Update(target);
  ASSERT_TRUE(outcome.Assembled()) << StoreFallbackName(outcome.fallback) << ": " << outcome.detail;
  EXPECT_EQ(Read(Staging()), v2_);
  EXPECT_EQ(Read(Local()), v1_);  // replacing it is the installer's work
  EXPECT_EQ(outcome.ranges, 1u);
  EXPECT_EQ(pack_->requests, 1u);
  EXPECT_EQ(pack_->bytes_sent, outcome.fetched_bytes);
  EXPECT_GE(outcome.fetched_bytes, 100'000u);
  EXPECT_LE(outcome.fetched_bytes, 100'000u + 2 * kMaxChunkBytes);
  EXPECT_GE(outcome.local_bytes, v2_.size() - 100'000u - 2 * kMaxChunkBytes);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().first, v2_.size());
  EXPECT_EQ(progress.back().second, v2_.size());
}

// Without a local file every chunk travels, in one range: the whole pack.
TEST_F(StoreUpdateTest, WithoutALocalFileThePackTravelsInOneRange) {
  fs::remove(Local());
  const StoreOutcome outcome = Update(Target());
  ASSERT_TRUE(outcome.Assembled()) << outcome.detail;
  EXPECT_EQ(Read(Staging()), v2_);
  EXPECT_EQ(outcome.ranges, 1u);
  EXPECT_EQ(outcome.fetched_bytes, reference_.pack_size);
  EXPECT_EQ(outcome.local_bytes, 0u);
}

// A local file damaged in two places: the chunks that hold the damage are fetched, each run on
// its own range, and the file comes out whole.
TEST_F(StoreUpdateTest, DamagedLocalChunksAreFetched) {
  std::string damaged = v2_;
  damaged[200'000] ^= 0x40;
  damaged.replace(2'500'000, 3, "bad");
  SetLocal(damaged);
  const StoreOutcome outcome = Update(Target());
  ASSERT_TRUE(outcome.Assembled()) << outcome.detail;
  EXPECT_EQ(Read(Staging()), v2_);
  EXPECT_EQ(outcome.ranges, 2u);
  EXPECT_LE(outcome.fetched_bytes, 4 * kMaxChunkBytes);
}

// Chunks are found wherever they lie in the local file: the same content in another order
// costs only the chunks cut across the seam.
TEST_F(StoreUpdateTest, LocalChunksAreFoundAtAnyPlace) {
  SetLocal(v2_.substr(1 << 20) + v2_.substr(0, 1 << 20));
  const StoreOutcome outcome = Update(Target());
  ASSERT_TRUE(outcome.Assembled()) << outcome.detail;
  EXPECT_EQ(Read(Staging()), v2_);
  EXPECT_LE(outcome.fetched_bytes, 3 * kMaxChunkBytes);
}

TEST_F(StoreUpdateTest, TheClassicStreamIsTakenWhenTheRangesCostAsMuch) {
  StoreTarget target = Target();
  const StoreOutcome planned = Update(target);
  ASSERT_TRUE(planned.Assembled());
  target.classic_stream_size = planned.fetched_bytes + planned.ranges * kRangeRequestCost;
  const StoreOutcome outcome = Update(target);
  EXPECT_EQ(outcome.fallback, StoreFallback::NotWorthIt);
  EXPECT_FALSE(fs::exists(Staging()));
  EXPECT_EQ(pack_->requests, 1u);  // only the first update fetched
  target.classic_stream_size += 1;
  EXPECT_TRUE(Update(target).Assembled());
}

// What a broken or hostile server can do: each case falls back to the classic stream, leaves no
// staging file, and leaves the local file as it was.
TEST_F(StoreUpdateTest, EveryFaultFallsBackWithNothingWrongWritten) {
  using Plant = void (*)(StoreUpdateTest&, StoreTarget&);
  const struct {
    const char* what;
    Plant plant;
    StoreFallback fallback;
  } cases[] = {
      {"a fetched byte changed",
       [](StoreUpdateTest& t, StoreTarget&) {
         t.pack_->faults.flip_byte_at = static_cast<int64_t>(t.EditedChunk().pack_offset + 20);
       },
       StoreFallback::ChunkBroken},
      {"a range cut short", [](StoreUpdateTest& t, StoreTarget&) { t.pack_->faults.short_by = 1; },
       StoreFallback::RangeShort},
      {"a range moved", [](StoreUpdateTest& t, StoreTarget&) { t.pack_->faults.shifted_by = 7; },
       StoreFallback::ChunkBroken},
      {"a range too long", [](StoreUpdateTest& t, StoreTarget&) { t.pack_->faults.longer_by = 1; },
       StoreFallback::RangeLong},
      {"the transfer failed",
       [](StoreUpdateTest& t, StoreTarget&) { t.pack_->faults.failure = "connection reset"; },
       StoreFallback::FetchFailed},
      {"the pack cut short on the server",
       [](StoreUpdateTest& t, StoreTarget&) {
         fs::resize_file(t.StorePath(t.reference_.pack, StoreFileKind::Pack),
                         t.EditedChunk().pack_offset + 10);
       },
       StoreFallback::RangeShort},
      {"an index that is not its name",
       [](StoreUpdateTest& t, StoreTarget&) { t.reference_.index[0] ^= 1; },
       StoreFallback::IndexRefused},
      {"an index of another size than listed",
       [](StoreUpdateTest& t, StoreTarget&) { t.reference_.index_size += 48; },
       StoreFallback::IndexRefused},
      {"an index of an absurd count",
       [](StoreUpdateTest& t, StoreTarget&) {
         std::vector<uint8_t> bytes(Bytes(t.index_).begin(), Bytes(t.index_).end());
         bytes[12] = bytes[13] = bytes[14] = bytes[15] = 0xFF;
         t.ReplaceIndex(bytes);
       },
       StoreFallback::IndexRefused},
      {"an index of an absurd file length",
       [](StoreUpdateTest& t, StoreTarget&) {
         StoreIndex index = t.ParsedIndex();
         index.file_length = uint64_t{1} << 62;
         t.ReplaceIndex(StoreIndexBytes(index));
       },
       StoreFallback::IndexRefused},
      {"a pack of another size than listed",
       [](StoreUpdateTest& t, StoreTarget&) { t.reference_.pack_size += 1; },
       StoreFallback::IndexMismatch},
      {"an index of another file's digest",
       [](StoreUpdateTest& t, StoreTarget&) {
         StoreIndex index = t.ParsedIndex();
         index.file_sha256[3] ^= 1;
         t.ReplaceIndex(StoreIndexBytes(index));
       },
       StoreFallback::FileMismatch},
      {"chunks named in another order",
       [](StoreUpdateTest& t, StoreTarget&) {
         StoreIndex index = t.ParsedIndex();
         std::swap(index.chunks[1].sha256, index.chunks[30].sha256);
         t.ReplaceIndex(StoreIndexBytes(index));
       },
       StoreFallback::ChunkBroken},
      {"a list digest of another file",
       [](StoreUpdateTest&, StoreTarget& target) { target.md5[0] ^= 1; },
       StoreFallback::FileMismatch},
      {"the staging file is the local file",
       [](StoreUpdateTest&, StoreTarget& target) { target.staging_file = target.local_file; },
       StoreFallback::StagingFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoreUpdateTest& t = *this;
    const StoreReference sound_reference = reference_;
    const std::string sound_index = index_;
    pack_->faults = {};
    StoreTarget target = Target();
    c.plant(t, target);
    const StoreOutcome outcome = Update(target);
    EXPECT_EQ(outcome.fallback, c.fallback)
        << StoreFallbackName(outcome.fallback) << ": " << outcome.detail;
    EXPECT_FALSE(outcome.detail.empty());
    EXPECT_FALSE(fs::exists(Staging()));
    EXPECT_EQ(Read(Local()), v1_);
    reference_ = sound_reference;
    index_ = sound_index;
    if (fs::file_size(StorePath(reference_.pack, StoreFileKind::Pack)) != reference_.pack_size) {
      reference_ = Published(v2_);  // the pack cut short: written again
    }
  }
  // After the faults are gone the same update goes through.
  pack_->faults = {};
  EXPECT_TRUE(Update(Target()).Assembled());
  EXPECT_EQ(Read(Staging()), v2_);
}

}  // namespace
