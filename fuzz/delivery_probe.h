#pragma once

// Test and fuzz access to a worker's delivery state: it sets up a delivery of a given work list
// the way DeliverFiles does before its first request, so that OnDeliveryData can be driven
// without a transfer. Production code never uses it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/downloader_thread.h"

class DeliveryProbe {
 public:
  // `work_list` is closed by its end marker and outlives the delivery.
  static void Begin(TDownloaderThread& worker, std::vector<File>& work_list, uint64_t total) {
    DeliveryState& state = worker.delivery_;
    state.workList = &work_list;
    state.currentEntry = 0;
    state.receivedBytes = 0;
    state.sampleBytes = 0;
    state.totalBytes = total;
    state.lastStreamResult = 0;
  }

  // What a failed or finished transfer leaves for the next delivery: no open file, no stream.
  static void End(TDownloaderThread& worker) {
    worker.delivery_.output.reset();
    worker.delivery_.decoder.End();
    worker.delivery_.workList = nullptr;
  }

  static size_t CurrentEntry(const TDownloaderThread& worker) {
    return worker.delivery_.currentEntry;
  }
  static bool OutputOpen(const TDownloaderThread& worker) {
    return worker.delivery_.output.has_value();
  }
};
