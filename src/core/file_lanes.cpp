#include "core/file_lanes.h"

#include <algorithm>

#include "os/system_error.h"

namespace {

// Every lane reads this much at a time. The pieces of all lanes are hashed side by side, so
// together they should stay in the processor's own cache (16 lanes: 512 KiB) while each read
// still brings enough to make its system call cheap beside the hashing.
constexpr size_t kPieceBytes = 32 * 1024;

}  // namespace

FileLanes::FileLanes(Md5LaneSet set) : md5_(set), slots_(md5_.Count()) {}

HashResult FileLanes::Add(const std::u16string& path, size_t tag) {
  const auto free =
      std::find_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return !slot.file; });
  HashResult result;
  std::optional<os::FileHandle> file = OpenToHash(path, result);
  if (!file) return result;
  free->file = std::move(file);
  free->tag = tag;
  free->started = false;
  free->read_to_end = false;
  free->piece.resize(kPieceBytes);
  ++in_flight_;
  return result;
}

FileLanes::Hashed FileLanes::Next() {
  for (;;) {
    for (size_t lane = 0; lane < slots_.size(); ++lane) {
      if (md5_.HasDigest(lane)) return Release(lane, md5_.TakeDigest(lane));
    }
    for (size_t lane = 0; lane < slots_.size(); ++lane) {
      const Slot& slot = slots_[lane];
      if (in_flight_ == 1 && slot.file && !slot.started) return HashAlone(lane);
    }
    for (size_t lane = 0; lane < slots_.size(); ++lane) {
      Slot& slot = slots_[lane];
      if (!slot.file) continue;
      if (!slot.started) {
        md5_.Start(lane);
        slot.started = true;
        GiveNextPiece(lane);
      } else if (md5_.NeedsInput(lane)) {
        GiveNextPiece(lane);
      }
    }
    md5_.Run();
  }
}

// Reads the lane's next piece; the end of the file, or a read error, ends its content.
void FileLanes::GiveNextPiece(size_t lane) {
  Slot& slot = slots_[lane];
  size_t got = 0;
  if (!slot.read_to_end) {
    try {
      got = slot.file->Read(slot.piece);
    } catch (const os::SystemError&) {
      // what was read so far is the content, as for HashFile
    }
    slot.read_to_end = got < slot.piece.size();
  }
  if (got == 0) {
    md5_.End(lane);
  } else {
    md5_.Feed(lane, {slot.piece.data(), got});
  }
}

FileLanes::Hashed FileLanes::HashAlone(size_t lane) {
  Digest digest{};
  if (!DigestRest(*slots_[lane].file, digest)) return Release(lane, std::nullopt);
  return Release(lane, digest);
}

FileLanes::Hashed FileLanes::Release(size_t lane, std::optional<Digest> digest) {
  Slot& slot = slots_[lane];
  slot.file.reset();
  --in_flight_;
  return {slot.tag, digest};
}
