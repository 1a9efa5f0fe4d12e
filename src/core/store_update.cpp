#include "core/store_update.h"

#include <exception>

#include "core/store_assembler.h"
#include "core/store_index.h"
#include "core/store_plan.h"
#include "os/file.h"

namespace {

StoreOutcome PlanAndAssemble(const StoreReference& reference, std::span<const uint8_t> index_bytes,
                             const StoreTarget& target, PackSource& pack) {
  if (index_bytes.size() != reference.index_size) {
    return {StoreFallback::IndexRefused, "the index is not of the size the list gives"};
  }
  const StoreIndexResult read = ReadNamedStoreIndex(index_bytes, reference.index);
  if (!read) return {StoreFallback::IndexRefused, "the index is refused: " + read.refusal};
  if (read.index->pack_length != reference.pack_size) {
    return {StoreFallback::IndexMismatch, "the index's pack is not of the size the list gives"};
  }
  std::vector<LocalChunk> local;
  try {
    local = LocalChunksOf(target.local_file);
  } catch (const std::exception& error) {
    return {StoreFallback::LocalUnreadable, error.what()};
  }
  const StorePlan plan = PlanStoreUpdate(*read.index, local, target.classic_stream_size);
  if (plan.classic_is_cheaper) {
    StoreOutcome outcome{StoreFallback::NotWorthIt,
                         std::to_string(plan.fetch_bytes) + " bytes in " +
                             std::to_string(plan.ranges.size()) + " ranges against a stream of " +
                             std::to_string(target.classic_stream_size)};
    outcome.fetched_bytes = plan.fetch_bytes;
    outcome.local_bytes = plan.local_bytes;
    outcome.ranges = plan.ranges.size();
    return outcome;
  }
  return AssembleFromStore(*read.index, plan, target, pack);
}

}  // namespace

StoreOutcome UpdateFromStore(const StoreReference& reference, std::span<const uint8_t> index_bytes,
                             const StoreTarget& target, PackSource& pack) {
  StoreOutcome outcome = PlanAndAssemble(reference, index_bytes, target, pack);
  // The staging file belongs to this update: after a fallback it holds nothing to keep, not
  // even what an earlier attempt left there.
  if (!outcome.Assembled() && target.staging_file != target.local_file) {
    os::RemoveFileQuietly(target.staging_file);
  }
  return outcome;
}
