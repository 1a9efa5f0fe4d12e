// The pack's bytes come from the update server or a CDN, which an attacker may control. Any
// bytes in ranges cut any way make the assembler either write the very file the index names or
// fall back, leaving no staging file; it never takes a frame that does not decompress to its
// chunk.
//
// The input: its first byte chooses how the bytes are cut into pieces; the rest is the pack as
// served, for an index of a fixed file of several chunks, of which the local file holds the
// first half. Set STORE_FUZZ_SEED=FILE to have the true pack written there, as a seed.
#include <unistd.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/md5_digest.h"
#include "core/store_chunker.h"
#include "core/store_index.h"
#include "core/store_update.h"
#include "os/file.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  std::string content;
  std::string pack;
  std::vector<uint8_t> index;
  StoreReference reference;
  Digest md5{};
  fs::path folder;
};

// Text-like content of a few chunks: short enough for many runs a second.
std::string Content() {
  std::mt19937_64 random(7);
  std::string text;
  while (text.size() < 160'000) text += "vertex " + std::to_string(random() % 5000) + " ";
  return text;
}

Fixture MakeFixture() {
  Fixture fixture;
  fixture.content = Content();
  const auto* bytes = reinterpret_cast<const uint8_t*>(fixture.content.data());
  StoreIndex index;
  std::vector<char> frame(ZSTD_compressBound(kMaxChunkBytes));
  for (size_t at = 0; at < fixture.content.size();) {
    const size_t length =
        ChunkLength(std::span(bytes + at, std::min(kMaxChunkBytes, fixture.content.size() - at)));
    const size_t packed = ZSTD_compress(frame.data(), frame.size(), bytes + at, length, 3);
    index.chunks.push_back({Sha256(std::span(bytes + at, length)), at, fixture.pack.size(),
                            static_cast<uint32_t>(packed), static_cast<uint32_t>(length)});
    fixture.pack.append(frame.data(), packed);
    at += length;
  }
  index.file_length = fixture.content.size();
  index.pack_length = fixture.pack.size();
  index.file_sha256 = Sha256(std::span(bytes, fixture.content.size()));
  fixture.index = StoreIndexBytes(index);
  fixture.reference = {
      Sha256(fixture.index), fixture.index.size(),
      Sha256(std::span(reinterpret_cast<const uint8_t*>(fixture.pack.data()), fixture.pack.size())),
      fixture.pack.size()};
  Md5 md5;
  if (!md5.Start() || !md5.Update(bytes, fixture.content.size()) || !md5.Finish(fixture.md5)) {
    std::abort();
  }
  fixture.folder = fs::temp_directory_path() / ("store-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(fixture.folder);
  static const fs::path folder = fixture.folder;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  });
  os::WriteWholeFile((fixture.folder / "local").u16string(),
                     fixture.content.substr(0, fixture.content.size() / 2));
  if (const char* seed = std::getenv("STORE_FUZZ_SEED")) {
    std::ofstream(seed, std::ios::binary) << '\x01' << fixture.pack;
  }
  return fixture;
}

// Serves the input as the pack: each range from its offset, in pieces of the chosen size.
class InputPack : public PackSource {
 public:
  InputPack(std::span<const uint8_t> pack, size_t piece) : pack_(pack), piece_(piece) {}
  std::string FetchRange(uint64_t offset, uint64_t length,
                         const std::function<bool(std::span<const uint8_t>)>& receive) override {
    if (offset >= pack_.size()) return {};
    const std::span<const uint8_t> range =
        pack_.subspan(offset, std::min<uint64_t>(length, pack_.size() - offset));
    for (size_t at = 0; at < range.size(); at += piece_) {
      if (!receive(range.subspan(at, std::min(piece_, range.size() - at)))) return {};
    }
    return {};
  }

 private:
  std::span<const uint8_t> pack_;
  size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Fixture fixture = MakeFixture();
  if (size == 0) return 0;
  InputPack pack(std::span(data + 1, size - 1), size_t{1} + data[0] * 97);
  StoreTarget target;
  target.local_file = (fixture.folder / "local").u16string();
  target.staging_file = (fixture.folder / "staging").u16string();
  target.md5 = fixture.md5;
  target.classic_stream_size = uint64_t{1} << 40;
  const StoreOutcome outcome = UpdateFromStore(fixture.reference, fixture.index, target, pack);
  if (outcome.Assembled()) {
    if (os::ReadWholeFile(target.staging_file) != fixture.content) std::abort();
    os::RemoveFile(target.staging_file);
  } else if (os::FileExists(target.staging_file) || outcome.detail.empty()) {
    std::abort();
  }
  return 0;
}
