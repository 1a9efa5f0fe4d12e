#pragma once

#include "core/store_index.h"
#include "core/store_outcome.h"
#include "core/store_pack_source.h"
#include "core/store_plan.h"

// Writes the file version the index describes into the target's staging file as the plan says:
// local chunks read from the local file, the others fetched range by range and decompressed;
// every chunk's SHA-256 is checked before it is written, and the whole file's SHA-256 (the
// index's) and MD5 (the target's) at the end. Memory stays at one chunk and one frame. On any
// failure the staging file is removed and the outcome names the fallback.
StoreOutcome AssembleFromStore(const StoreIndex& index, const StorePlan& plan,
                               const StoreTarget& target, PackSource& pack);
