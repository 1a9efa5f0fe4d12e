#pragma once

#include <cstddef>
#include <cstdint>

// What a delivery leaves for the rest of its run: the counters the display shows and the
// streams that came with another digest. The run context holds one.
struct DeliveryState {
  uint64_t totalBytes = 0;     // the compressed sizes verification left to deliver
  uint64_t receivedBytes = 0;  // the bytes of the replies, once the delivery has ended
  uint64_t sampleBytes = 0;    // received bytes when the speed was last sampled
  int64_t sampleStart = 0;     // counter ticks when the speed was last sampled
  // Streams of this delivery that ended with another digest than their entry's. Their files are
  // not installed: the run ends as failed and the stored timestamp stays where it was.
  size_t mismatchedStreams = 0;
  // For the run's summary: the files installed, the compressed bytes taken from streams kept by
  // an earlier attempt instead of the server, and the transient failures that were retried.
  size_t installedFiles = 0;
  uint64_t resumedBytes = 0;
  size_t retries = 0;
};
