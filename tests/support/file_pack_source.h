#pragma once

// A PackSource that reads the pack from a real file on disk, as a server would serve its
// ranges, in pieces of an odd size so that pieces never line up with the frames. Faults of a
// hostile or broken server can be planted: bytes changed, a range cut short, moved or
// lengthened, or a failure reported.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/store_pack_source.h"
#include "os/file.h"

class FilePackSource : public PackSource {
 public:
  explicit FilePackSource(std::u16string path) : path_(std::move(path)) {}

  struct Faults {
    int64_t flip_byte_at = -1;  // this pack offset arrives with its low bit flipped
    uint64_t short_by = 0;      // each range arrives this many bytes short
    uint64_t shifted_by = 0;    // each range is read from this many bytes further on
    uint64_t longer_by = 0;     // each range arrives with this many bytes more
    std::string failure;        // reported after the range's bytes
  };
  Faults faults;

  size_t requests = 0;
  uint64_t bytes_sent = 0;

  std::string FetchRange(uint64_t offset, uint64_t length,
                         const std::function<bool(std::span<const uint8_t>)>& receive) override {
    ++requests;
    os::FileHandle file(path_, os::FileOpen::ExistingForReading, os::FileShare::Read);
    uint64_t at = offset + faults.shifted_by;
    const uint64_t end = at + length + faults.longer_by - std::min(length, faults.short_by);
    std::vector<uint8_t> piece(10007);
    while (at < end) {
      const size_t wanted = static_cast<size_t>(std::min<uint64_t>(piece.size(), end - at));
      const size_t got = file.ReadAt(at, std::span(piece.data(), wanted));
      if (got == 0) break;  // the file ends: the server sends what it has
      if (faults.flip_byte_at >= 0 && static_cast<uint64_t>(faults.flip_byte_at) >= at &&
          static_cast<uint64_t>(faults.flip_byte_at) < at + got) {
        piece[static_cast<size_t>(static_cast<uint64_t>(faults.flip_byte_at) - at)] ^= 1;
      }
      bytes_sent += got;
      if (!receive(std::span(piece.data(), got))) return {};
      at += got;
    }
    return faults.failure;
  }

 private:
  std::u16string path_;
};
