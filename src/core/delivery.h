#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/delivery_state.h"
#include "core/entry_set.h"
#include "core/file_entry.h"
#include "core/staged_files.h"
#include "core/target_folder.h"
#include "core/transfer.h"
#include "toolkit/dialogs.h"

class RunContext;

// Small files travel in batches of about this many compressed bytes (a batch is sent as soon as
// it exceeds it, so it may exceed it by its last entry).
inline constexpr uint32_t BatchLimit = 18'874'368;  // 18 MiB
// A batch's request list also ends at this many items or once it holds this many bytes, so that
// a client of very many small files never sends a list larger than servers take in one request.
inline constexpr size_t BatchItemsLimit = 16'384;
inline constexpr size_t BatchListBytesLimit = 1 << 20;

// One delivery of a worker: its requests, and the decoding of what they bring into the worker's
// DeliveryState. It is the state of OnDeliveryData in each of its transfers.
class DeliveryRun {
 public:
  explicit DeliveryRun(RunContext& run);
  // The work list goes with the run, whichever way it ends.
  ~DeliveryRun();
  DeliveryRun(const DeliveryRun&) = delete;
  DeliveryRun& operator=(const DeliveryRun&) = delete;

  // Fetches and unpacks every entry of the work list, whose paths the worker has found confined
  // (FirstRefusedEntry): large entries one by one as static files, the rest in download.php
  // batches, each bzip2 stream decoded, hashed and written on the fly. With several connections
  // in the settings, several requests at once (ParallelDelivery), with the same outcome.
  // True when the run may end normally; false after a reported failure (the launcher must stop).
  // A run that delivered a stream with the wrong digest ends normally but with the "Could not
  // update files" status, and counts it in mismatchedStreams.
  bool DeliverAll(std::vector<File>& work_list);
  // Fetches the launcher's own entry alone, as a static file, into its download target. True
  // when its stream ended with the entry's digest and the file took the target's place.
  // Reports nothing on failure but the boxes of the delivery itself.
  bool DeliverSelf(const File& self);

  // Decodes the chunk into the current entry's file and moves on at each stream's end. Returns
  // the chunk's length, or 0 to abort the transfer (also for a stream longer than its entry's
  // size).
  size_t Receive(const char* data, size_t length);

 private:
  void EnsureGameFolder();
  bool FetchSingle();
  bool RunBatches();
  CURLcode SendBatch(const std::string& list);
  bool WasCutShort() const;
  bool RestartCurrentStream();
  // Drops the unfinished entry and shows the batch failure box; false, for the caller to return.
  bool FailBatches();
  void ReportFailedBatch();
  // Records why the delivery stops, for the run's failure report to show.
  void RecordFailure(const std::u16string& text, const std::u16string& caption, MessageIcon icon);
  size_t Decode(const char* data, size_t length);

  // Compressed bytes the current stream may still take: its entry's size bounds it (an entry
  // without a size, the limits' unsizedStreamBytes), so a longer stream is cut off as broken
  // and never written on.
  size_t RoomInStream() const;
  bool OpenFirstTarget();
  bool OpenNextTarget();
  // Opens the current entry's staging file, after checking that its target can be replaced.
  // False after the box: the first target's is the file-in-use box, a later one's its path.
  bool OpenOutput(bool first);
  bool InstallOutput(const File& entry);
  bool StartStream();
  bool WriteDecoded(const char* bytes, size_t length);
  bool FinishStream(const char* bytes, size_t length);
  void ReportProgress(size_t length);

  RunContext& w_;
  DeliveryState& s_;
  const std::u16string ownName_;         // the running launcher's file name
  std::optional<StagingRecord> record_;  // while the run may make staging files
  TargetFolder folder_;                  // the folder the last target lay in, open
};

// The write callback of every delivery transfer, with its DeliveryRun as its state: the run's
// Receive.
size_t OnDeliveryData(char* data, size_t size, size_t count, void* run);

// The first entry, the self entry included, whose path does not stay inside the game folder
// (IsConfinedPath) or takes a name the launcher keeps for itself (IsReservedPath), if any.
const File* FirstRefusedEntry(const EntrySet& entries, const File& self);

// The failure box of a batch: the server's own words when it answered with a text where a
// stream had to begin (the reply text, "Missing ITEM" shown as the path alone); any other
// failure (a reply cut short, a broken connection) names the entry being delivered.
void ReportBatchFailure(RunContext& run, int last_stream_result, const std::u16string& reply_text,
                        const std::u16string& current_path);

// DeliveryRun(run).DeliverAll(work_list): the delivery step of an update run.
bool DeliverFiles(RunContext& run, std::vector<File>& work_list);

// Creates the folders the paths need, parents first. The box of a folder that could not be
// created, or that is a link (it is never followed out of the game folder); none when every
// folder is there.
std::optional<MessageBoxRequest> CreateFolders(const std::vector<File>& work_list);

// One item of a batch's request list: the path as UTF-8, "\" kept, and ".bz2".
std::string RequestListItem(std::u16string_view path);

// The request list compressed as one bzip2 buffer (block size 9). Empty when the library
// failed, which only running out of memory can cause.
std::string CompressList(std::string_view list);
