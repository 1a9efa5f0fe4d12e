#pragma once

#include <filesystem>
#include <optional>

#include "core/store_reference.h"

namespace publish {

// The zstd level of every chunk: a chunk is small, so a high level costs little time and gains
// what it can within 256 KiB. Not part of the format: a reader takes any zstd frame.
inline constexpr int kStoreCompressionLevel = 12;

struct StoreVersion {
  StoreReference reference;
  bool written = false;  // the pack or the index was new; false when both were there already
};

// Puts one file version into OUT/store/: cuts the source into chunks, compresses each on its
// own with zstd into a pack (the frames back to back) and lists them in an index, and names both
// by their SHA-256 (core/store_index.h). Each is written under a temporary name and renamed, the
// pack before the index; a name already present holds these very bytes and is kept. Empty, with
// nothing left behind, for a file of more chunks than an index may list. Throws on I/O failures.
std::optional<StoreVersion> WriteStoreVersion(const std::filesystem::path& source,
                                              const std::filesystem::path& out_folder);

// Whether the pack and the index the reference names are in OUT/store/ with their sizes.
bool StoreFilesPresent(const std::filesystem::path& out_folder, const StoreReference& reference);

}  // namespace publish
