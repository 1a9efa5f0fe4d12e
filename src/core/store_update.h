#pragma once

#include <cstdint>
#include <span>

#include "core/store_outcome.h"
#include "core/store_pack_source.h"
#include "core/store_reference.h"

// A file's new version made from the content store: the chunks the local file already has, the
// others fetched from the pack by range, every one verified. Whatever goes wrong, the result
// says to fetch the classic stream instead, and why; nothing unverified is ever left behind.

// Reads the index (whose bytes the caller fetched: `reference.index_size` of them, no more),
// plans from the local file's chunks, and when the store is cheaper than the classic stream,
// writes the new version into the staging file: local chunks read again and checked, fetched
// chunks decompressed and checked, then the whole file's SHA-256 and MD5. On any fallback the
// staging file is removed (unless it is named as the local file, which is never touched), also
// one an earlier attempt left.
StoreOutcome UpdateFromStore(const StoreReference& reference, std::span<const uint8_t> index_bytes,
                             const StoreTarget& target, PackSource& pack);
