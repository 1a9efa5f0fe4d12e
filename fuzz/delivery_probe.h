#pragma once

// Test and fuzz access to a run's delivery state: it sets up a delivery of a given work list the
// way DeliverFiles does before its first request, so that OnDeliveryData can be driven without a
// transfer. Production code never uses it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/run_context.h"

class DeliveryProbe {
 public:
  // `work_list` is closed by its end marker and outlives the delivery.
  static void Begin(RunContext& run, std::vector<File>& work_list, uint64_t total) {
    DeliveryState& state = run.Delivery();
    state.workList = &work_list;
    state.currentEntry = 0;
    state.receivedBytes = 0;
    state.sampleBytes = 0;
    state.totalBytes = total;
    state.lastStreamResult = 0;
  }

  // What a failed or finished transfer leaves for the next delivery: no open file, no stream.
  static void End(RunContext& run) {
    DeliveryState& state = run.Delivery();
    state.output.reset();
    state.decoder.End();
    state.workList = nullptr;
  }

  static size_t CurrentEntry(const RunContext& run) { return run.Delivery().currentEntry; }
  static bool OutputOpen(const RunContext& run) { return run.Delivery().output.has_value(); }
};
