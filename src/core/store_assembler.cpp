#include "core/store_assembler.h"

#include <zstd.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "core/md5_digest.h"
#include "core/store_chunker.h"
#include "os/file.h"

namespace {

class Assembly {
 public:
  Assembly(const StoreIndex& index, const StorePlan& plan, const StoreTarget& target,
           PackSource& pack)
      : index_(index),
        plan_(plan),
        target_(target),
        pack_(pack),
        context_(ZSTD_createDCtx(), &ZSTD_freeDCtx),
        frame_(kMaxPackedChunkBytes),
        chunk_(kMaxChunkBytes) {}

  StoreOutcome Run() {
    if (OpenFiles() && WriteChunks() && Verify()) CloseStaging();
    if (!outcome_.Assembled() && staging_made_) {
      staging_.reset();
      os::RemoveFileQuietly(target_.staging_file);
    }
    outcome_.local_bytes = plan_.local_bytes;
    outcome_.fetched_bytes = plan_.fetch_bytes;
    outcome_.ranges = plan_.ranges.size();
    return outcome_;
  }

 private:
  bool Fail(StoreFallback why, std::string detail) {
    if (outcome_.Assembled()) outcome_ = {why, std::move(detail)};
    return false;
  }

  bool OpenFiles() {
    if (target_.staging_file == target_.local_file) {
      return Fail(StoreFallback::StagingFailed, "the staging file is the local file");
    }
    if (!context_ || !md5_.Start()) return Fail(StoreFallback::StagingFailed, "out of memory");
    const bool any_local = plan_.local_bytes > 0;
    try {
      if (any_local) {
        local_.emplace(target_.local_file, os::FileOpen::ExistingForReading, os::FileShare::Read);
      }
    } catch (const std::exception& error) {
      return Fail(StoreFallback::LocalUnreadable, error.what());
    }
    try {
      staging_.emplace(target_.staging_file, os::FileOpen::CreateTruncate, os::FileShare::None);
      staging_made_ = true;
    } catch (const std::exception& error) {
      return Fail(StoreFallback::StagingFailed, error.what());
    }
    return true;
  }

  bool WriteChunks() {
    size_t next_range = 0;
    for (size_t i = 0; i < index_.chunks.size();) {
      if (plan_.local_offsets[i]) {
        if (!CopyLocal(index_.chunks[i], *plan_.local_offsets[i])) return false;
        ++i;
        continue;
      }
      const PackRange& range = plan_.ranges[next_range++];
      if (!FetchRange(range)) return false;
      i += range.chunk_count;
    }
    return true;
  }

  bool CopyLocal(const StoreChunk& chunk, uint64_t offset) {
    const std::span<uint8_t> bytes(chunk_.data(), chunk.length);
    try {
      if (local_->ReadAt(offset, bytes) != bytes.size()) {
        return Fail(StoreFallback::LocalChanged, "the local file is shorter than planned");
      }
    } catch (const std::exception& error) {
      return Fail(StoreFallback::LocalUnreadable, error.what());
    }
    if (Sha256(bytes) != chunk.sha256) {
      return Fail(StoreFallback::LocalChanged, "a local chunk changed since it was planned");
    }
    return Write(bytes);
  }

  bool FetchRange(const PackRange& range) {
    const size_t end = range.first_chunk + range.chunk_count;
    size_t current = range.first_chunk, filled = 0;
    auto receive = [&](std::span<const uint8_t> piece) {
      while (!piece.empty()) {
        if (current == end) {
          return Fail(StoreFallback::RangeLong, "a range came with more bytes than asked");
        }
        const StoreChunk& chunk = index_.chunks[current];
        const size_t take = std::min<size_t>(piece.size(), chunk.packed_length - filled);
        std::copy_n(piece.begin(), take, frame_.begin() + static_cast<ptrdiff_t>(filled));
        filled += take;
        piece = piece.subspan(take);
        if (filled == chunk.packed_length) {
          if (!WriteFetched(chunk, current)) return false;
          ++current;
          filled = 0;
        }
      }
      return true;
    };
    const std::string failure = pack_.FetchRange(range.offset, range.length, receive);
    if (!outcome_.Assembled()) return false;
    if (!failure.empty()) return Fail(StoreFallback::FetchFailed, failure);
    if (current != end) {
      return Fail(StoreFallback::RangeShort, "a range came with fewer bytes than asked");
    }
    return true;
  }

  bool WriteFetched(const StoreChunk& chunk, size_t number) {
    const size_t made = ZSTD_decompressDCtx(context_.get(), chunk_.data(), chunk.length,
                                            frame_.data(), chunk.packed_length);
    const std::string which = " (chunk " + std::to_string(number) + ")";
    if (ZSTD_isError(made)) {
      return Fail(StoreFallback::ChunkBroken,
                  std::string("a chunk is no zstd frame: ") + ZSTD_getErrorName(made) + which);
    }
    const std::span<const uint8_t> bytes(chunk_.data(), made);
    if (made != chunk.length || Sha256(bytes) != chunk.sha256) {
      return Fail(StoreFallback::ChunkBroken, "a chunk is not the one its index names" + which);
    }
    return Write(bytes);
  }

  bool Write(std::span<const uint8_t> bytes) {
    try {
      staging_->Write(bytes);
    } catch (const std::exception& error) {
      return Fail(StoreFallback::StagingFailed, error.what());
    }
    sha256_.Add(bytes);
    md5_.Update(bytes.data(), bytes.size());
    done_ += bytes.size();
    if (target_.progress) target_.progress(done_, index_.file_length);
    return true;
  }

  bool Verify() {
    Digest md5{};
    if (done_ != index_.file_length || sha256_.Finish() != index_.file_sha256) {
      return Fail(StoreFallback::FileMismatch, "the file's SHA-256 is not the index's");
    }
    if (!md5_.Finish(md5) || md5 != target_.md5) {
      return Fail(StoreFallback::FileMismatch, "the file's MD5 is not the list's");
    }
    return true;
  }

  void CloseStaging() {
    try {
      staging_->Close();
    } catch (const std::exception& error) {
      Fail(StoreFallback::StagingFailed, error.what());
    }
  }

  const StoreIndex& index_;
  const StorePlan& plan_;
  const StoreTarget& target_;
  PackSource& pack_;
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context_;
  std::vector<uint8_t> frame_, chunk_;
  std::optional<os::FileHandle> local_, staging_;
  Sha256Hasher sha256_;
  Md5 md5_;
  uint64_t done_ = 0;
  bool staging_made_ = false;  // only a file this assembly made is removed after a failure
  StoreOutcome outcome_;
};

}  // namespace

StoreOutcome AssembleFromStore(const StoreIndex& index, const StorePlan& plan,
                               const StoreTarget& target, PackSource& pack) {
  return Assembly(index, plan, target, pack).Run();
}
