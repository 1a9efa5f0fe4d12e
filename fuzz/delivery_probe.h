#pragma once

// Test and fuzz access to a worker's delivery state: it sets up a delivery of a given work list
// the way DeliverFiles does before its first request, so that OnDeliveryData can be driven
// without a transfer. Production code never uses it.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "core/downloader_thread.h"

class DeliveryProbe {
 public:
  // `work_list` is closed by its end marker and outlives the delivery.
  static void Begin(TDownloaderThread& worker, std::vector<File>& work_list, uint64_t total) {
    worker.workList_ = &work_list;
    worker.currentEntry_ = 0;
    worker.receivedBytes_ = 0;
    worker.sampleBytes_ = 0;
    worker.totalBytes_ = total;
    worker.lastStreamResult_ = 0;
    worker.callbackError_ = nullptr;
  }

  // What a failed or finished transfer leaves for the next delivery: no open file, no stream.
  static void End(TDownloaderThread& worker) {
    worker.outputHandle_.reset();
    worker.decoder_.End();
    worker.workList_ = nullptr;
  }

  static size_t CurrentEntry(const TDownloaderThread& worker) { return worker.currentEntry_; }
  static bool OutputOpen(const TDownloaderThread& worker) {
    return worker.outputHandle_.has_value();
  }
  // An error raised inside the write callback, kept for after the transfer.
  static std::exception_ptr CallbackError(const TDownloaderThread& worker) {
    return worker.callbackError_;
  }
};
