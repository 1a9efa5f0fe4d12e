#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bzip2_decoder.h"
#include "core/file_entry.h"
#include "core/md5_digest.h"
#include "core/target_folder.h"
#include "os/folder_handle.h"
#include "os/replacement_file.h"
#include "toolkit/dialogs.h"

class DecodePool;
class RunContext;

// What the requests of one delivery on several connections share: the work list and the run
// (read only), the texts their boxes need, and the lock and signal by which they hand what they
// finished to the coordinating thread.
struct RequestShared {
  RequestShared(RunContext& shared_run, const std::vector<File>& work_list, size_t end_marker,
                std::u16string own_name, std::u16string file_in_use_text)
      : run(shared_run),
        files(work_list),
        endMarker(end_marker),
        ownName(std::move(own_name)),
        fileInUseText(std::move(file_in_use_text)) {}

  RunContext& run;
  const std::vector<File>& files;  // closed by its end marker
  size_t endMarker;
  std::u16string ownName;               // the running launcher's file name
  std::u16string fileInUseText;         // the box text of a first target that cannot be replaced
  std::atomic<uint64_t> nextSerial{0};  // of the numbered staging names
  DecodePool* decodePool = nullptr;     // decodes the streams of batches, when there is one
  std::mutex lock;                      // guards every request's finished entries and end
  std::condition_variable changed;      // a request finished an entry or ended
};

// One finished stream: its staging file, closed, to be moved over the target; none when the
// stream's digest differed from its entry's (the staging file is already gone).
struct FinishedEntry {
  size_t index;
  std::unique_ptr<os::ReplacementFile> file;
};

// Why a request ended before every stream it asked for had ended, for the coordinator to report
// exactly as a delivery on one connection would.
struct RequestFailure {
  size_t entry;  // the entry the request stood at: the one a transfer's failure box names
  bool batch;
  int lastStreamResult;
  std::u16string replyText;              // the server's text where a stream had to begin
  std::optional<MessageBoxRequest> box;  // the request's own box, shown in place of the report
};

// One request of a delivery: a large entry alone or a download.php batch of the entries
// [first, end), with its own transfer handle, decoder, digest and staging files. It runs on a
// thread of its own and never shows anything: each stream that ends becomes a FinishedEntry, and
// the request's end, when it failed, a RequestFailure.
class DeliveryRequest {
 public:
  enum class Kind { Single, Batch };

  DeliveryRequest(RequestShared& shared, Kind kind, size_t first, size_t end);
  DeliveryRequest(const DeliveryRequest&) = delete;
  DeliveryRequest& operator=(const DeliveryRequest&) = delete;

  // Performs the request to its end, retrying a batch as a delivery on one connection does.
  void Run() noexcept;
  // Aborts the transfer soon, from any thread; what it did not finish is not reported.
  void CallOff() { calledOff_ = true; }

  // For the coordinator, under the shared lock.
  std::deque<FinishedEntry>& Finished() { return finished_; }
  bool Ended() const { return ended_; }
  const std::optional<RequestFailure>& Failure() const { return failure_; }

  // For the coordinator, at any time: the bytes of its replies counted so far, and the entry
  // whose stream is being decoded with the compressed bytes of it consumed so far.
  uint64_t ReceivedBytes() const { return received_.load(); }
  size_t DecodingEntry() const { return decodingEntry_.load(); }
  uint64_t ConsumedInEntry() const { return consumedInEntry_.load(); }

  // The write callback's work: decodes the chunk, stages each stream that ends.
  size_t Receive(const char* data, size_t length);

 private:
  struct PooledStream;
  // Where a stream begins in the chunks a reply came in.
  struct ReplyPlace {
    uint64_t chunk;
    size_t offset;
  };
  bool FetchSingle();
  bool FetchBatches();
  bool SendBatch();
  bool WasCutShort() const;
  bool RestartCurrentStream();
  RequestFailure FailureHere();
  void End(bool delivered);

  size_t ReceivePooled(const char* data, size_t length);
  bool PostStream();
  bool ConfirmFront();
  bool ConfirmReady();
  bool HandOver();
  void AbandonPooled();
  size_t Decode(const char* data, size_t length, size_t begin = 0);
  size_t RoomInStream() const;
  bool OpenOutput();
  bool StartStream();
  bool WriteDecoded(const char* bytes, size_t length);
  bool FinishStream(const char* bytes, size_t length);
  bool StageOutput(const File& entry);
  void Publish(FinishedEntry entry);
  void Record(const std::u16string& text, const std::u16string& caption, MessageIcon icon);
  void CountReceived(size_t length);

  RequestShared& shared_;
  const Kind kind_;
  const size_t end_;
  size_t current_;
  std::unique_ptr<os::ReplacementFile> output_;  // the current entry's staging file
  Bzip2Decoder decoder_;
  Md5 digest_;
  int lastStreamResult_ = 0;
  bool refusedChunk_ = false;
  std::u16string lastReplyText_;
  std::optional<MessageBoxRequest> box_;
  TargetFolder folder_;
  std::atomic<bool> calledOff_{false};
  std::atomic<uint64_t> received_{0};
  std::atomic<size_t> decodingEntry_;
  std::atomic<uint64_t> consumedInEntry_{0};
  // While the streams of a batch are decoded by the pool: the chunks received since the oldest
  // stream not yet confirmed began, the streams posted and not yet confirmed, and the entry whose
  // bytes are being gathered. Anything but a stream that ends where its entry's size says, with
  // the entry's digest, hands the request back to the decoding above from the first such stream,
  // over the same chunks, so that the outcome is the same to the byte.
  bool pooled_ = false;
  std::deque<std::shared_ptr<const std::string>> chunks_;
  uint64_t firstChunk_ = 0;  // the number of chunks_.front() among the reply's chunks
  std::deque<std::shared_ptr<PooledStream>> posted_;
  ReplyPlace gatherStart_{};
  uint64_t gathered_ = 0;
  uint64_t receivedAtGatherStart_ = 0;
  size_t heldBytes_ = 0;
  // Under the shared lock.
  std::deque<FinishedEntry> finished_;
  bool ended_ = false;
  std::optional<RequestFailure> failure_;
};

// The write callback of a request's transfers, with the request as its state.
size_t OnRequestData(char* data, size_t size, size_t count, void* request);
