#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/failure_cause.h"
#include "core/file_entry.h"
#include "core/kept_stream.h"
#include "core/reply_reader.h"
#include "core/request_plan.h"
#include "core/retry_budget.h"
#include "core/target_folder.h"
#include "os/replacement_file.h"
#include "toolkit/message_box.h"

class TransferHandle;
class DecodePool;
class RunContext;

// One finished stream: its staging file, closed, to be moved over the target; none when the
// stream's digest differed from its entry's (the staging file is already gone).
struct FinishedEntry {
  size_t index;
  std::unique_ptr<os::ReplacementFile> file;
  // A large entry's kept bytes, whole: they go once the file is installed (or refused), so that
  // a kill before then costs the next start a decode, not a download.
  std::unique_ptr<KeptStream> kept = nullptr;
};

// What a request tells its coordinator as it happens, on the request's own thread.
class RequestEvents {
 public:
  // The entry's stream begins (again, after a reply that stopped inside it).
  virtual void StreamStarted(size_t index) = 0;
  // The entry's stream ended. False when the coordinator stops the request there: it could not
  // install the entry and has recorded why.
  virtual bool Finished(FinishedEntry entry) = 0;
  // A piece of a reply was taken whole.
  virtual void Received() = 0;
  // The request waits to try again after a transient failure (called every tenth of a second).
  virtual void Waiting() = 0;

 protected:
  ~RequestEvents() = default;
};

// What the requests of one delivery share: the work list and the run (read only), the texts
// their boxes need, and the lock and signal under which they end.
struct RequestShared {
  RequestShared(RunContext& shared_run, RetryBudget& run_retry, const std::vector<File>& work_list,
                size_t end_marker, std::u16string own_name, std::u16string file_in_use_text)
      : run(shared_run),
        files(work_list),
        endMarker(end_marker),
        ownName(std::move(own_name)),
        fileInUseText(std::move(file_in_use_text)),
        retry(run_retry) {}

  RunContext& run;
  const std::vector<File>& files;  // closed by its end marker
  size_t endMarker;
  std::u16string ownName;               // the running launcher's file name
  std::u16string fileInUseText;         // the box text of a first target that cannot be replaced
  std::atomic<uint64_t> nextSerial{0};  // of the numbered staging names
  DecodePool* decodePool = nullptr;     // decodes the streams of batches, when there is one
  RetryBudget& retry;                   // the pauses and the outage time of the run's transfers
  std::mutex lock;                      // guards what a request ends with
  std::condition_variable changed;      // a request finished an entry or ended
};

// Why a request ended before every stream it asked for had ended, for the coordinator to report.
struct RequestFailure {
  size_t entry;  // the entry the request stood at: the one a transfer's failure box names
  bool batch;
  bool replyText;                        // the server answered with a text where a stream began
  std::u16string text;                   // that text, from where the stream had to begin
  std::optional<MessageBoxRequest> box;  // the request's own box, shown in place of the report
  FailureCause cause;                    // of the box, or else of the request's last transfer
};

// One request of a delivery: a large entry alone or a download.php batch of the entries
// [first, end), with its own reply reader and staging files. It never shows anything: each
// stream that ends goes to its events, and its end, when it failed, is a RequestFailure.
class DeliveryRequest final : private ReplyObserver {
 public:
  // handle: a transfer handle to use (the run's shared one); without one the request makes its
  // own.
  DeliveryRequest(RequestShared& shared, const PlannedRequest& planned, RequestEvents& events,
                  TransferHandle* handle = nullptr);
  ~DeliveryRequest();
  DeliveryRequest(const DeliveryRequest&) = delete;
  DeliveryRequest& operator=(const DeliveryRequest&) = delete;

  // Performs the request to its end, a batch asked again where its reply stopped (once after a
  // text where a stream had to begin, and as long as each cut reply brought a whole stream).
  void Run() noexcept;
  // Aborts the transfer soon, from any thread; what it did not finish is not reported.
  void CallOff() { calledOff_ = true; }

  // Under the shared lock.
  bool Ended() const { return ended_; }
  const std::optional<RequestFailure>& Failure() const { return failure_; }

  // At any time: the bytes of its replies counted so far, and the entry whose stream is being
  // decoded with the compressed bytes of it consumed so far.
  uint64_t ReceivedBytes() const { return received_.load(); }
  // Of those, the bytes kept by an earlier attempt; and the transient failures tried again.
  uint64_t ResumedBytes() const { return resumed_.load(); }
  size_t Retries() const { return retries_.load(); }
  size_t DecodingEntry() const { return decodingEntry_.load(); }
  uint64_t ConsumedInEntry() const { return consumedInEntry_.load(); }

  // The write callback's work: reads the piece, stages each stream that ends.
  size_t Receive(const char* data, size_t length);
  // The header callback's work, for a large entry's reply: its status, range and validator.
  size_t ReceiveHeader(const char* data, size_t length);

 private:
  struct PooledStream;
  // Where a stream begins in the chunks a reply came in.
  struct ReplyPlace {
    uint64_t chunk;
    size_t offset;
  };
  // The request's staging file as the reader's sink.
  class OutputSink final : public StreamSink {
   public:
    explicit OutputSink(std::unique_ptr<os::ReplacementFile>& file) : file_(file) {}
    void Write(std::span<const uint8_t> bytes) override { file_->Write(bytes); }

   private:
    std::unique_ptr<os::ReplacementFile>& file_;
  };

  StreamSink* StreamStarted(size_t index) override;
  bool EntryDone(size_t index, const Digest& digest, uint64_t length) override;

  bool FetchSingle();
  void ResumeKeptStream(const std::string& address);
  bool SendSingle(TransferHandle& handle, const std::string& address);
  bool BeginSingleBody();
  void ReadReplyHeader(std::string_view line);
  bool WaitToRetry();
  void MadeProgress();
  bool FetchBatches();
  bool SendBatch();
  bool WasCutShort() const;
  bool RestartCurrentStream();
  void WarnOfLongPath(std::u16string_view path);
  size_t Position() const;
  void End(bool delivered);

  size_t Decode(const char* data, size_t length, size_t begin = 0);
  size_t ReceivePooled(const char* data, size_t length);
  bool PostStream();
  void SendGathered();
  bool ConfirmFront();
  bool ConfirmReady();
  bool HandOver();
  void AbandonPooled();

  bool OpenOutput(size_t index);
  bool StageOutput(size_t index, const Digest& digest);
  std::unique_ptr<KeptStream> TakeKept();
  void Record(const std::u16string& text, const std::u16string& caption, MessageIcon icon,
              FailureCause cause = {});
  void CountReceived(size_t length);
  TransferHandle* Handle();

  RequestShared& shared_;
  const PlannedRequest::Kind kind_;
  const size_t end_;
  RequestEvents& events_;
  TransferHandle* handle_;
  std::unique_ptr<TransferHandle> ownHandle_;
  std::unique_ptr<os::ReplacementFile> output_;  // the current entry's staging file
  OutputSink outputSink_{output_};
  ReplyReader reader_;
  bool replyText_ = false;
  bool refusedChunk_ = false;
  std::u16string lastReplyText_;
  std::optional<MessageBoxRequest> box_;
  FailureCause boxCause_;       // why box_ was recorded, as far as is known
  FailureCause transferCause_;  // of the last transfer, from its result and its reply's status
  TargetFolder folder_;
  std::atomic<bool> calledOff_{false};
  std::atomic<uint64_t> received_{0};
  std::atomic<size_t> decodingEntry_;
  std::atomic<uint64_t> consumedInEntry_{0};
  std::atomic<uint64_t> resumed_{0};
  std::atomic<size_t> retries_{0};
  // Transient failures: the attempts in a row since the request last made progress, and whether
  // it is in an outage of the run's budget.
  bool lastTransient_ = false;
  size_t attempt_ = 0;
  bool inOutage_ = false;
  uint64_t progressMark_ = 0;  // the furthest a large entry's stream had come at a failure
  // A large entry's reply: the compressed bytes kept for a later attempt, where the request asked
  // the stream to go on from (0: from its start), and what the reply's header said.
  std::unique_ptr<KeptStream> kept_;
  uint64_t askedFrom_ = 0;
  bool bodyStarted_ = false;
  bool streamFault_ = false;  // the stream's bytes themselves were refused
  long replyStatus_ = 0;
  std::optional<uint64_t> rangeStart_;
  std::string etag_;
  std::string lastModified_;
  // While the streams of a batch are decoded by the pool: the chunks received since the oldest
  // stream not yet confirmed began, the streams posted and not yet confirmed, and the entry whose
  // bytes are being gathered. Anything but a stream that ends where its entry's size says, with
  // the entry's digest, hands the request back to its reader from the first such stream, over
  // the same chunks, so that the outcome is the same to the byte.
  bool pooled_ = false;
  size_t gather_ = 0;
  std::deque<std::shared_ptr<const std::string>> chunks_;
  uint64_t firstChunk_ = 0;  // the number of chunks_.front() among the reply's chunks
  std::deque<std::shared_ptr<PooledStream>> posted_;
  std::vector<std::shared_ptr<PooledStream>> unsent_;  // posted_'s last, not yet sent to the pool
  ReplyPlace gatherStart_{};
  uint64_t gathered_ = 0;
  uint64_t receivedAtGatherStart_ = 0;
  size_t heldBytes_ = 0;
  // Under the shared lock.
  bool ended_ = false;
  std::optional<RequestFailure> failure_;
};

// The write and header callbacks of a request's transfers, with the request as their state.
size_t OnRequestData(char* data, size_t size, size_t count, void* request);
size_t OnRequestHeader(char* data, size_t size, size_t count, void* request);
