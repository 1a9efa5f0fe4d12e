#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/hash_file.h"
#include "core/md5_lanes.h"
#include "os/file.h"

// Hashes several local files at once, each whole in one lane of an Md5Lanes, reading each in
// pieces as its lane takes them in. A file that is alone from its start (nothing else in flight)
// is hashed by the scalar Md5, which is faster for one message than a lane is. The files, their
// digests and the boxes of files that cannot be opened are those of HashFile.
class FileLanes {
 public:
  explicit FileLanes(Md5LaneSet set = WidestMd5LaneSet());

  // How many files may be in flight at once, and how many are.
  size_t Capacity() const { return slots_.size(); }
  size_t InFlight() const { return in_flight_; }

  // Opens the file and gives it a free lane (only while InFlight() < Capacity()); `tag` comes
  // back with its digest. A file that cannot be opened takes no lane: the result names it.
  HashResult Add(const std::u16string& path, size_t tag);

  struct Hashed {
    size_t tag;
    std::optional<Digest> digest;  // none when the digest library failed
  };
  // Hashes until one of the files in flight is whole, and gives it. Only while InFlight() > 0.
  Hashed Next();

 private:
  struct Slot {
    std::optional<os::FileHandle> file;  // none while the lane is free
    size_t tag = 0;
    bool started = false;      // its lane took the file's first piece
    bool read_to_end = false;  // the last read came short: the file has no more
    std::vector<uint8_t> piece;
  };

  void GiveNextPiece(size_t lane);
  Hashed HashAlone(size_t lane);
  Hashed Release(size_t lane, std::optional<Digest> digest);

  Md5Lanes md5_;
  std::vector<Slot> slots_;
  size_t in_flight_ = 0;
};
