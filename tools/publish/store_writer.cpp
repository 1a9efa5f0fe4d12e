/*
 * Turns a source file into two store files named by their content: a pack of separately compressed
 * chunks and an index that lists them. WriteStoreVersion drives the work: PackFile streams the
 * source through a PackWriter, which compresses, records and hashes chunk by chunk in one pass,
 * and Place moves the result to its final name. A name is known only once the last byte is hashed,
 * hence the temporary files. The index comes second because it is built from the finished pack's
 * entries.
 */
#include "publish/store_writer.h"

#include <zstd.h>

#include <memory>
#include <vector>

#include "core/store_chunker.h"
#include "core/store_index.h"
#include "os/file.h"
#include "publish/publish_error.h"
#include "publish/temporary_name.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

fs::path StorePath(const fs::path& out_folder, const Sha256Digest& name, StoreFileKind kind) {
  return out_folder / fs::path(StoreFilePath(name, kind));
}

bool HasSize(const fs::path& file, uint64_t size) {
  std::error_code error;
  // A missing file sets `error` and yields the largest value instead of throwing, so it simply
  // counts as not there.
  return fs::file_size(file, error) == size && !error;
}

// Gives the written temporary file its content name, unless a file of that name and size is
// there: the name is the content's SHA-256, so it already holds these bytes. Returns whether the
// temporary file took the name.
bool Place(const fs::path& temporary, const fs::path& target, uint64_t size) {
  if (HasSize(target, size)) {
    fs::remove(temporary);
    return false;
  }
  fs::create_directories(target.parent_path());
  // A target of another size does not count as present: the rename replaces it.
  fs::rename(temporary, target);
  return true;
}

// Compresses chunks into one pack file, hashing everything on the way.
class PackWriter {
 public:
  // The frame buffer is sized once for the worst case of a chunk of kMaxChunkBytes and reused for
  // each chunk, so a chunk within that limit always fits, even one that does not compress.
  explicit PackWriter(const fs::path& temporary)
      : file_(temporary.u16string(), os::FileOpen::CreateNew, os::FileShare::None),
        context_(ZSTD_createCCtx(), &ZSTD_freeCCtx),
        frame_(ZSTD_compressBound(kMaxChunkBytes)) {
    if (!context_) throw PublishError("cannot start a zstd compression");
  }

  void Add(std::span<const uint8_t> chunk) {
    const size_t packed = ZSTD_compressCCtx(context_.get(), frame_.data(), frame_.size(),
                                            chunk.data(), chunk.size(), kStoreCompressionLevel);
    if (ZSTD_isError(packed)) {
      throw PublishError(std::string("zstd compression failed: ") + ZSTD_getErrorName(packed));
    }
    StoreChunk entry;
    entry.sha256 = Sha256(chunk);
    // The running totals are the offsets of this chunk, so they are read before they grow. If a
    // first chunk of 1000 bytes packs to 400, it is listed at 0 and 0, and the next one at file
    // offset 1000 and pack offset 400.
    entry.file_offset = index_.file_length;
    entry.pack_offset = index_.pack_length;
    entry.length = static_cast<uint32_t>(chunk.size());
    entry.packed_length = static_cast<uint32_t>(packed);
    index_.chunks.push_back(entry);
    index_.file_length += chunk.size();
    index_.pack_length += packed;
    file_hash_.Add(chunk);
    const std::span<const uint8_t> frame(frame_.data(), packed);
    pack_hash_.Add(frame);
    file_.Write(frame);
  }

  size_t Chunks() const { return index_.chunks.size(); }

  // The finished index, and the pack's name.
  StoreIndex Finish(Sha256Digest& pack_name) {
    file_.Close();
    index_.file_sha256 = file_hash_.Finish();
    pack_name = pack_hash_.Finish();
    return std::move(index_);
  }

 private:
  os::FileHandle file_;
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context_;
  std::vector<uint8_t> frame_;
  StoreIndex index_;
  Sha256Hasher file_hash_, pack_hash_;
};

// The index and the pack of the source, the pack written to `temporary`; empty when the file
// has more chunks than an index may list.
std::optional<StoreIndex> PackFile(const fs::path& source, const fs::path& temporary,
                                   Sha256Digest& pack_name) {
  PackWriter pack(temporary);
  os::FileHandle input(source.u16string(), os::FileOpen::ExistingForReading, os::FileShare::Read);
  bool too_many = false;
  ForEachChunk(input, [&](uint64_t, std::span<const uint8_t> chunk) {
    // Exactly kMaxStoreChunks chunks are accepted; the next one sets the flag. The callback cannot
    // end the walk, so the chunks after that are still read but no longer compressed or written.
    if (pack.Chunks() == kMaxStoreChunks) too_many = true;
    if (!too_many) pack.Add(chunk);
  });
  StoreIndex index = pack.Finish(pack_name);
  if (too_many) return std::nullopt;
  return index;
}

}  // namespace

std::optional<StoreVersion> WriteStoreVersion(const fs::path& source, const fs::path& out_folder) {
  const fs::path store = out_folder / "store";
  fs::create_directories(store);
  const fs::path pack_temporary = TemporaryNameIn(store), index_temporary = TemporaryNameIn(store);
  StoreVersion version;
  try {
    const std::optional<StoreIndex> index =
        PackFile(source, pack_temporary, version.reference.pack);
    if (!index) {
      // The index's temporary file has not been written yet, so only the pack's has to go.
      fs::remove(pack_temporary);
      return std::nullopt;
    }
    version.reference.pack_size = index->pack_length;
    version.written =
        Place(pack_temporary, StorePath(out_folder, version.reference.pack, StoreFileKind::Pack),
              index->pack_length);
    const std::vector<uint8_t> bytes = StoreIndexBytes(*index);
    version.reference.index = Sha256(bytes);
    version.reference.index_size = bytes.size();
    os::WriteWholeFile(index_temporary.u16string(),
                       std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Placed after the pack, so an index under its final name finds its pack there. `|=` always
    // runs Place, where `||` would skip it after a new pack and leave the index under its
    // temporary name.
    version.written |=
        Place(index_temporary, StorePath(out_folder, version.reference.index, StoreFileKind::Index),
              bytes.size());
  } catch (...) {
    // The error_code overloads keep a failed removal from replacing the exception being rethrown;
    // a file already renamed or never created is no error here.
    std::error_code ignored;
    fs::remove(pack_temporary, ignored);
    fs::remove(index_temporary, ignored);
    throw;
  }
  return version;
}

bool StoreFilesPresent(const fs::path& out_folder, const StoreReference& reference) {
  // Compares sizes only; the contents are not hashed again.
  return HasSize(StorePath(out_folder, reference.pack, StoreFileKind::Pack), reference.pack_size) &&
         HasSize(StorePath(out_folder, reference.index, StoreFileKind::Index),
                 reference.index_size);
}

}  // namespace publish
