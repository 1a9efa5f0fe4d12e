#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "toolkit/memory_stream.h"
#include "toolkit/png_image.h"
#include "toolkit/resources.h"

// The image pack: one RCDATA resource holding PNG files followed by a table of 12-byte records,
// the whole body scrambled with, and sealed by, its SHA-1 digest in the last 20 bytes:
//   clear byte i = stored byte i XOR seal byte (i mod 20).
// The table ends at the end of the body and has no count: its lowest record is the one whose
// offset is 0 (the first image), and the reader walks back from the end until it meets it.

constexpr uint16_t kImagePackResourceId = 1;
constexpr size_t kPackRecordSize = 12;

// One table record, little-endian on disk: number, extra, offset.
struct TEntry {
  int32_t number = 0;   // the key images are asked for by; -1 is a valid number
  uint32_t extra = 0;   // carried, never interpreted
  uint32_t offset = 0;  // where the image's PNG signature lies in the clear body

  friend bool operator==(const TEntry&, const TEntry&) = default;
};

// How loading a pack ended. The launcher ends with exit code 1 and no message for either failure.
enum class PackStatus {
  Loaded,
  NoResource,  // the resource is missing or its bytes cannot be had
  BadSeal,     // shorter than the seal, or a seal that is not the body's SHA-1
};

class TPngPack {
 public:
  // Empty until Load is called.
  TPngPack() = default;

  // Without an identifier nothing changes (Loaded). Otherwise the pack is read anew from the
  // resource; a failure leaves it empty.
  [[nodiscard]] PackStatus Load(std::optional<ResourceId> resource);
  // Reads a pack's stored bytes (the resource's content) exactly as Load reads the resource:
  // unscrambles them, verifies the seal and reads the table. Returns false, and leaves the pack
  // empty, when the bytes are shorter than the seal or the seal is not the body's SHA-1. For
  // tools that check a pack before it ships.
  bool Open(std::span<const uint8_t> stored);
  // Decodes the image of the record nearest the end of the table with this number. Throws
  // Exception("No such image!") when there is none; the PNG reader's error when its bytes are
  // not a PNG.
  void GetImage(int32_t number, TPngImage& image);

  // The records in the order read: the last of the table first.
  const std::vector<TEntry>& Entries() const { return entries_; }

 private:
  void ReadEntries();

  TMemoryStream data_;
  std::vector<TEntry> entries_;
};
