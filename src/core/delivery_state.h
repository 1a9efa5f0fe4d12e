#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/bzip2_decoder.h"
#include "core/file_entry.h"
#include "core/md5_digest.h"
#include "core/work_list.h"
#include "os/replacement_file.h"
#include "toolkit/dialogs.h"

// Where a delivery stands: the entry whose stream is being decoded into its staging file, the
// stream's decoder and digest, and the counters the display shows. The worker holds one; every
// chunk of every transfer of a delivery is decoded against it.
struct DeliveryState {
  std::vector<File>* workList = nullptr;  // closed by its end marker
  size_t currentEntry = 0;
  // The current entry's file, put in its target's place when its stream ends with its digest.
  std::optional<os::ReplacementFile> output;
  Bzip2Decoder decoder;
  Md5 digest;
  Digest lastDigest{};  // of the stream that ended last, for a caller that checks it itself
  int lastStreamResult = 0;
  uint64_t totalBytes = 0;     // the compressed sizes verification left to deliver
  uint64_t receivedBytes = 0;  // 0 until the first chunk has opened the first target
  uint64_t sampleBytes = 0;    // receivedBytes when the speed was last sampled
  int64_t sampleStart = 0;     // counter ticks when the speed was last sampled
  // Streams of this delivery that ended with another digest than their entry's. Their files are
  // not installed: the run ends as failed and the stored timestamp stays where it was.
  size_t mismatchedStreams = 0;
  // Why the delivery stopped, in its own words (a full disk, a folder that is a link, a file in
  // use): the run's failure report that follows shows this box in place of its own, so that one
  // failure brings one box.
  std::optional<MessageBoxRequest> failure;
  // The decoding refused a chunk of the running transfer (returned less than its length).
  bool refusedChunk = false;
  // The server's text where a stream had to begin (lastStreamResult BZ_DATA_ERROR_MAGIC), from
  // that point of the chunk on: what the batch failure box shows.
  std::u16string lastReplyText;

  File& Current() const { return (*workList)[currentEntry]; }
  // The current entry is the end marker: every stream of the list has ended.
  bool AtEndMarker() const { return currentEntry >= EndMarkerIndex(*workList); }
  // Drops the open output, if any, with its staging file: its target stays as it was.
  void DiscardOutput() { output.reset(); }
};
