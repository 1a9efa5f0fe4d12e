#include "core/delivery_request.h"

#include <algorithm>
#include <bzlib.h>
#include <charconv>
#include <chrono>
#include <future>
#include <span>

#include "core/decode_pool.h"
#include "core/failure_boxes.h"
#include "core/path_rules.h"
#include "core/run_context.h"
#include "core/staged_files.h"
#include "core/transfer.h"
#include "os/codepage.h"
#include "os/file.h"
#include "os/system_error.h"
#include "os/unicode.h"

namespace {

// How many received bytes a request holds for streams the pool has not finished before it waits
// for them: the pool's lead is bounded, and with it the memory of a fast connection.
constexpr size_t kPooledWindow = 4u << 20;

std::u16string ChunkText(const char* data, size_t length) {
  return os::FromNarrow(std::string_view(data, length));
}

std::u16string BrokenCaption(int result) {
  return u"BZ_Error: " + os::DecimalText(int64_t{result});
}

}  // namespace

// A stream of a batch, whole in the chunks its reply came in, decoded by the pool into its
// entry's staging file. It succeeds only in the plain case: the stream ends exactly where its
// entry's size says, with its entry's digest, and its staging file is written and closed.
// Anything else leaves the file gone and the request to read the stream again itself, so that
// what it reports is what its reader reports.
struct DeliveryRequest::PooledStream {
  struct Slice {
    std::shared_ptr<const std::string> chunk;
    size_t begin;
    size_t end;
  };

  size_t index = 0;
  ReplyPlace start{};
  uint64_t receivedBefore = 0;  // the request's received bytes when the stream began
  std::vector<Slice> slices;
  std::unique_ptr<os::ReplacementFile> file;
  OutputSink sink{file};
  std::atomic<bool> cancel{false};
  std::promise<bool> promise;
  std::shared_future<bool> done = promise.get_future().share();

  void Run(StreamChain& chain, const File& entry, const std::atomic<bool>& called_off) {
    bool whole = false;
    try {
      whole = DecodeWhole(chain, entry, called_off);
    } catch (...) {
      whole = false;  // out of memory: the request's own reader meets it again or not
    }
    chain.End();
    if (!whole) file.reset();
    promise.set_value(whole);
  }

  bool DecodeWhole(StreamChain& chain, const File& entry, const std::atomic<bool>& called_off) {
    if (!chain.Start(static_cast<uint64_t>(entry.size), sink)) return false;
    for (size_t s = 0; s != slices.size(); ++s) {
      if (cancel || called_off) return false;
      const Slice& slice = slices[s];
      const size_t length = slice.end - slice.begin;
      const StreamFeed fed = chain.Feed(slice.chunk->data() + slice.begin, length);
      if (fed.step == StreamStep::Ended) {
        if (s + 1 != slices.size() || fed.consumed != length) return false;
        if (chain.StreamDigest() != entry.hash) return false;
        file->CloseFile();
        return true;
      }
      if (fed.step != StreamStep::NeedsMore) return false;
    }
    return false;  // the stream goes on past its size
  }
};

DeliveryRequest::DeliveryRequest(RequestShared& shared, const PlannedRequest& planned,
                                 RequestEvents& events, TransferHandle* handle)
    : shared_(shared),
      kind_(planned.kind),
      end_(planned.end),
      events_(events),
      handle_(handle),
      reader_(shared.files, planned.first, planned.end,
              {.unsized = shared.run.Settings().limits.unsizedStreamBytes}, *this),
      decodingEntry_(planned.first) {}

DeliveryRequest::~DeliveryRequest() = default;

void DeliveryRequest::Run() noexcept {
  bool delivered = false;
  try {
    delivered = kind_ == PlannedRequest::Kind::Single ? FetchSingle() : FetchBatches();
  } catch (...) {
    // Out of memory in a callback or a transfer: the request fails like a broken transfer.
    delivered = false;
  }
  End(delivered);
}

TransferHandle* DeliveryRequest::Handle() {
  if (handle_) return handle_;
  ownHandle_ = std::make_unique<TransferHandle>();
  if (!*ownHandle_) return nullptr;
  handle_ = ownHandle_.get();
  return handle_;
}

// A large entry alone. Its stream goes on from the bytes an earlier attempt kept, and, after a
// transient failure, from where the reply stopped, as long as the server's file is the one those
// bytes came from; the entry's digest at the end decides, as always. A reply that ended cleanly
// before its stream did fails like a broken transfer: asked again, it would bring the same
// short answer.
bool DeliveryRequest::FetchSingle() {
  TransferHandle* handle = Handle();
  if (!handle) return false;
  std::u16string too_long;  // as the address carries it, with "/" between folders
  const std::string address = SingleFileAddress(shared_.run.Settings().address,
                                                shared_.files[reader_.Current()].path, &too_long);
  if (!too_long.empty()) WarnOfLongPath(too_long);
  ResumeKeptStream(address);
  if (box_) return false;
  while (!reader_.AtEnd()) {
    if (SendSingle(*handle, address)) break;
    if (!WaitToRetry()) {
      if (kept_ && streamFault_) kept_->Discard();
      return false;
    }
  }
  if (kept_) kept_->Discard();  // the stream ended and was refused under a signed list
  return !box_;
}

// The bytes an earlier attempt kept are read as if they had just arrived. Bytes that do not
// read as the start of the entry's stream are dropped, and the stream is asked for whole.
void DeliveryRequest::ResumeKeptStream(const std::string& address) {
  const size_t index = reader_.Current();
  const File& entry = shared_.files[index];
  if (entry.size <= 0) return;  // an entry without a size is never resumed
  const std::u16string target = SelfDownloadTarget(entry.path, shared_.ownName);
  try {
    kept_ = std::make_unique<KeptStream>(
        folder_.Of(target), NamePart(target), target,
        KeptStreamRecord{
            AddressForLog(address), entry.hash, entry.size, shared_.run.ListIdentity(), {}});
  } catch (const os::SystemError&) {
    return;  // the folder cannot be opened: the stream's own first byte reports why
  }
  const std::vector<uint8_t> earlier = kept_->TakeEarlierBytes(static_cast<uint64_t>(entry.size));
  if (earlier.empty()) return;
  const auto* bytes = reinterpret_cast<const char*>(earlier.data());
  if (Decode(bytes, earlier.size()) == earlier.size()) {
    resumed_ += earlier.size();
    return;
  }
  if (box_ && !streamFault_) return;  // the target cannot be written: reported as it stands
  // Not a prefix of the stream: nothing of it counts.
  box_.reset();
  streamFault_ = false;
  output_.reset();
  reader_.StandAt(index, nullptr);
  received_ = 0;
  consumedInEntry_ = 0;
  if (kept_) kept_->Discard();
}

// One GET of the entry's stream: from where the request stands when the bytes so far can be
// continued (a validator to ask it under), else from its start. True when the stream ended.
bool DeliveryRequest::SendSingle(TransferHandle& handle, const std::string& address) {
  const uint64_t consumed = reader_.HasSink() ? reader_.ConsumedInStream() : 0;
  askedFrom_ = kept_ && !kept_->Validator().empty() ? consumed : 0;
  std::vector<std::string> headers;
  if (askedFrom_ > 0) {
    headers = {"Range: bytes=" + std::to_string(askedFrom_) + "-",
               "If-Range: " + kept_->Validator()};
  }
  bodyStarted_ = false;
  streamFault_ = false;
  replyStatus_ = 0;
  rangeStart_.reset();
  etag_.clear();
  lastModified_.clear();
  bool transient = false;
  const TransferResult result =
      shared_.run.Transfer(handle, address, &OnRequestData, this,
                           {.header = &OnRequestHeader,
                            .stop = [this] { return calledOff_.load(); },
                            .failOnHttpError = true,
                            .headers = askedFrom_ > 0 ? &headers : nullptr,
                            .transient = &transient});
  transferCause_ = TransferCause(result, handle);
  if (kept_) kept_->Flush();
  lastTransient_ = transient && !box_ && !streamFault_;
  if (result == TransferResult::HttpError && askedFrom_ > 0 && handle.ResponseStatus() == 416) {
    // The server's file is shorter than the bytes kept: it changed, whatever its validator says.
    if (kept_) kept_->Discard();
    received_ -= std::min(received_.load(), consumed);
    output_.reset();
    reader_.StandAt(reader_.Current(), nullptr);
    lastTransient_ = true;
    attempt_ = 0;  // tried again at once, from the start
    return false;
  }
  return result == TransferResult::Ok && reader_.AtEnd() && !box_;
}

// The reply's first body byte: a 206 from where the request asked continues the stream; any
// other reply to a range is the stream from its start (a 200), or no answer to it.
bool DeliveryRequest::BeginSingleBody() {
  bodyStarted_ = true;
  if (askedFrom_ > 0 && replyStatus_ == 206 && rangeStart_ == askedFrom_) return true;
  if (replyStatus_ != 200) return askedFrom_ == 0;  // a server without a status line's number
  const uint64_t consumed = reader_.ConsumedInStream();
  if (consumed > 0) {
    received_ -= std::min(received_.load(), consumed);
    if (!reader_.Restart()) return false;
  }
  if (kept_) kept_->StartOver(etag_.empty() || etag_.starts_with("W/") ? lastModified_ : etag_);
  return true;
}

// Every reply's header begins with its status line; a reply that follows another (an interim
// 100) starts the fields again.
void DeliveryRequest::ReadReplyHeader(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    const size_t space = line.find(' ');
    replyStatus_ = 0;
    rangeStart_.reset();
    etag_.clear();
    lastModified_.clear();
    if (space != line.npos) {
      const std::string_view rest = line.substr(space + 1);
      std::from_chars(rest.data(), rest.data() + rest.size(), replyStatus_);
    }
    return;
  }
  if (const std::optional<uint64_t> start = ContentRangeStart(line)) rangeStart_ = start;
  if (const auto value = HeaderFieldValue(line, "etag")) etag_ = *value;
  if (const auto value = HeaderFieldValue(line, "last-modified")) lastModified_ = *value;
}

size_t DeliveryRequest::ReceiveHeader(const char* data, size_t length) {
  // Header lines are short; one past any real header's length is not read.
  if (length < 8192) ReadReplyHeader({data, length});
  return length;
}

// After a transient failure: a pause that grows with the failures in a row, shown as a countdown,
// then the same request again; false when the failure is not transient, the run's outages have
// lasted their limit, or the run was stopped meanwhile.
bool DeliveryRequest::WaitToRetry() {
  if (!lastTransient_ || box_ || calledOff_ || shared_.run.Stopped()) return false;
  progressMark_ = std::max(progressMark_, reader_.ConsumedInStream());
  const auto now = RetryBudget::Clock::now();
  const std::optional<std::chrono::milliseconds> pause = shared_.retry.Pause(attempt_++, now);
  inOutage_ = true;
  if (!pause) return false;
  ++retries_;
  return shared_.retry.WaitOut(
      now + *pause, [this] { return calledOff_ || shared_.run.Stopped(); },
      [this] { events_.Waiting(); });
}

// Bytes of a large entry arrived, or a batch's stream ended: an outage of this request is over.
void DeliveryRequest::MadeProgress() {
  if (!inOutage_) return;
  shared_.retry.Recovered(RetryBudget::Clock::now());
  inOutage_ = false;
  attempt_ = 0;
}

// The batch's entries, and again from the entry a reply stopped at: once from an entry where the
// reply was a text instead of a stream, and as long as each cut reply brought a whole stream.
bool DeliveryRequest::FetchBatches() {
  std::u16string retried;
  size_t batch_first = reader_.Current();
  for (;;) {
    const bool sent = SendBatch();
    // What a reply brings after the request's last stream belongs to no entry of it.
    if (reader_.AtEnd() && !box_) return true;
    const size_t current = reader_.Current();
    if (!sent && replyText_ && shared_.files[current].path != retried) {
      retried = shared_.files[current].path;
      batch_first = current;
      continue;
    }
    if (WasCutShort() && current > batch_first) {
      if (!RestartCurrentStream()) return false;
      batch_first = current;
      continue;
    }
    // Cut before its first whole stream, or no answer at all: the line may be back soon.
    if (!sent && !replyText_ && WaitToRetry()) {
      if (reader_.ConsumedInStream() > 0 && !RestartCurrentStream()) return false;
      batch_first = current;
      continue;
    }
    return false;
  }
}

bool DeliveryRequest::SendBatch() {
  refusedChunk_ = false;
  replyText_ = false;  // a reply text is recognised in this reply only
  // The pool takes the reply's streams from the start of one: a request's first reply, or a
  // reply asked again from the start of the stream where the last one stopped.
  pooled_ = shared_.decodePool != nullptr && reader_.ConsumedInStream() == 0;
  gather_ = reader_.Current();
  chunks_.clear();
  heldBytes_ = 0;
  firstChunk_ = 0;
  gatherStart_ = {0, 0};
  gathered_ = 0;
  receivedAtGatherStart_ = received_;
  std::vector<size_t> too_long;
  const std::string form = BatchForm(shared_.files, reader_.Current(), end_, &too_long);
  for (const size_t i : too_long) WarnOfLongPath(shared_.files[i].path);
  TransferHandle* handle = Handle();
  if (form.empty() || !handle) {
    pooled_ = false;
    return false;
  }
  const std::string address = os::ToNarrow(shared_.run.Settings().address + u"download.php");
  // Streams the pool finished are passed on while a reply is slow to come, too: the transfer asks
  // whether to stop at least once a second.
  const auto stop = [this] {
    if (pooled_) ConfirmReady();  // a stream that is not whole waits for the next bytes or the end
    return calledOff_.load();
  };
  bool transient = false;
  const TransferResult result =
      shared_.run.Transfer(*handle, address, &OnRequestData, this,
                           {.form = &form, .stop = stop, .transient = &transient});
  transferCause_ = TransferCause(result, *handle);
  // What the pool has not confirmed is read here: the request stands where it would stand had
  // its reader read the whole reply itself.
  const bool accepted = !pooled_ || HandOver();
  // A reply that ended cleanly before the batch's streams did was cut as well.
  lastTransient_ = !box_ && !replyText_ && WasCutShort() &&
                   (transient || (result == TransferResult::Ok && accepted));
  return result == TransferResult::Ok && accepted;
}

// Neither refused by the reader nor stopped: the connection ended before the list did.
bool DeliveryRequest::WasCutShort() const {
  return !refusedChunk_ && !calledOff_ && !shared_.run.Stopped();
}

// The cut stream starts again in a new staging file; its bytes received so far leave the count.
bool DeliveryRequest::RestartCurrentStream() {
  const uint64_t consumed = reader_.ConsumedInStream();
  received_ -= std::min(received_.load(), consumed);
  return reader_.Restart();
}

// A path too long for the server is asked for shortened, after a warning box that names it.
void DeliveryRequest::WarnOfLongPath(std::u16string_view path) {
  shared_.run.View().ShowBox(TooLongPathBox(path));
}

size_t DeliveryRequest::Position() const { return pooled_ ? gather_ : reader_.Current(); }

// The unfinished entry's staging file goes before the coordinator learns of the end.
void DeliveryRequest::End(bool delivered) {
  MadeProgress();  // an outage of this request ends with it
  AbandonPooled();
  reader_.Drop();
  output_.reset();
  std::optional<RequestFailure> failure;
  if (!delivered) {
    failure =
        RequestFailure{Position(), kind_ == PlannedRequest::Kind::Batch, replyText_, lastReplyText_,
                       box_,       box_ ? boxCause_ : transferCause_};
  }
  {
    const std::lock_guard hold(shared_.lock);
    failure_ = std::move(failure);
    ended_ = true;
  }
  shared_.changed.notify_all();
}

size_t DeliveryRequest::Receive(const char* data, size_t length) {
  if (kind_ == PlannedRequest::Kind::Single) {
    if (!bodyStarted_ && !BeginSingleBody()) {
      refusedChunk_ = true;
      return 0;
    }
  }
  // Kept before they are read: the stream's last bytes are in the kept file when its entry ends.
  if (kept_) kept_->Append(data, length);
  const size_t taken = pooled_ ? ReceivePooled(data, length) : Decode(data, length);
  if (taken != length) {
    refusedChunk_ = true;
    return taken;
  }
  // A reply that only brings again what an earlier one brought is no progress: a server that
  // cuts every whole answer at one place must not be asked for ever.
  if (kind_ == PlannedRequest::Kind::Single &&
      (reader_.AtEnd() || reader_.ConsumedInStream() > progressMark_)) {
    MadeProgress();
  }
  events_.Received();
  return taken;
}

// Reads the piece from begin: received bytes are counted from there.
size_t DeliveryRequest::Decode(const char* data, size_t length, size_t begin) {
  const ReplyRead read = reader_.Read(data, length, begin);
  const StreamChain& chain = reader_.Chain();
  switch (read.stop) {
    case ReplyStop::None:
      CountReceived(length - begin);
      return length;
    case ReplyStop::NotAStream:
      replyText_ = true;
      streamFault_ = true;
      lastReplyText_ = ChunkText(data + read.at, length - read.at);
      CountReceived(read.at - begin);
      return 0;
    case ReplyStop::TrailingBytes:
      // Bytes after the request's last stream, while entries follow, would be the next entry's
      // stream to a single reply of the whole list: another request asks for that one. After
      // the list's last stream they are no stream at all.
      if (end_ != shared_.endMarker) {
        CountReceived(read.at - begin);
      } else {
        Record(ReplyExcerpt({data, length}), BrokenCaption(BZ_PARAM_ERROR), MessageIcon::None);
      }
      return 0;
    case ReplyStop::Broken:
      streamFault_ = true;
      output_.reset();
      Record(ReplyExcerpt({data, length}), BrokenCaption(chain.BzResult()), MessageIcon::None);
      return 0;
    case ReplyStop::WriteFailed:
      output_.reset();
      box_ = WriteFailureBox(*chain.WriteError(), chain.FailedWriteLength(),
                             shared_.run.Settings().diskFull);
      boxCause_ = WriteFailureCause(*chain.WriteError(), chain.FailedWriteLength());
      return 0;
    case ReplyStop::PastSize:
    case ReplyStop::TooLarge:  // the delivery sets no decoded bound
      streamFault_ = true;
      output_.reset();
      return 0;
    case ReplyStop::OutOfMemory:
      output_.reset();
      return 0;
    case ReplyStop::Refused:
      return 0;  // the box, if any, is recorded
  }
  return 0;
}

void DeliveryRequest::CountReceived(size_t length) {
  received_ += length;
  consumedInEntry_ = reader_.ConsumedInStream();
}

StreamSink* DeliveryRequest::StreamStarted(size_t index) {
  return OpenOutput(index) ? &outputSink_ : nullptr;
}

bool DeliveryRequest::EntryDone(size_t index, const Digest& digest, uint64_t /*length*/) {
  if (kind_ == PlannedRequest::Kind::Batch) MadeProgress();
  return StageOutput(index, digest);
}

// Keeps the chunk and cuts it into the entries' streams by their sizes; each whole stream goes
// to the pool. Whatever the plain case does not cover goes back to the request's own reader.
size_t DeliveryRequest::ReceivePooled(const char* data, size_t length) {
  chunks_.push_back(std::make_shared<const std::string>(data, length));
  heldBytes_ += length;
  const uint64_t chunk = firstChunk_ + chunks_.size() - 1;
  size_t offset = 0;
  while (offset < length) {
    const bool sized = gather_ != end_ && shared_.files[gather_].size > 0;
    if (!sized || (!output_ && !OpenOutput(gather_))) {
      box_.reset();  // the reader opens the output again and tells
      return HandOver() ? length : 0;
    }
    const auto size = static_cast<uint64_t>(shared_.files[gather_].size);
    const size_t take = static_cast<size_t>(std::min<uint64_t>(size - gathered_, length - offset));
    offset += take;
    gathered_ += take;
    received_ += take;
    consumedInEntry_ = gathered_;
    if (gathered_ != size) break;
    const bool next_opened = PostStream();
    gatherStart_ = {chunk, offset};
    receivedAtGatherStart_ = received_;
    if (!next_opened) return HandOver() ? length : 0;
  }
  if (!ConfirmReady()) return HandOver() ? length : 0;
  while (heldBytes_ > kPooledWindow && !posted_.empty()) {
    if (!ConfirmFront()) return HandOver() ? length : 0;
  }
  return length;
}

// Hands the gathered stream to the pool and moves on to the next entry with a stream, opening its
// output as the reader would at the stream's end. False when that fails.
bool DeliveryRequest::PostStream() {
  auto stream = std::make_shared<PooledStream>();
  stream->index = gather_;
  stream->start = gatherStart_;
  stream->receivedBefore = receivedAtGatherStart_;
  stream->file = std::move(output_);
  uint64_t left = gathered_;
  for (size_t i = static_cast<size_t>(gatherStart_.chunk - firstChunk_); left != 0; ++i) {
    const size_t begin = firstChunk_ + i == gatherStart_.chunk ? gatherStart_.offset : 0;
    const size_t end = static_cast<size_t>(std::min<uint64_t>(chunks_[i]->size(), begin + left));
    stream->slices.push_back({chunks_[i], begin, end});
    left -= end - begin;
  }
  gathered_ = 0;
  posted_.push_back(stream);
  unsent_.push_back(stream);
  do {
    ++gather_;
  } while (gather_ != end_ && shared_.files[gather_].size == 0);
  if (gather_ == end_ || OpenOutput(gather_)) return true;
  box_.reset();
  return false;
}

// The streams gathered since the last hand-over go to the pool as one job, decoded one after the
// other: a reply's chunk often holds many short streams, and each job wakes a pool thread (under
// Wine a round trip to the server, and another for the thread's wait).
void DeliveryRequest::SendGathered() {
  if (unsent_.empty()) return;
  shared_.decodePool->Post([streams = std::move(unsent_), this](DecodeTools& tools) {
    for (const std::shared_ptr<PooledStream>& stream : streams) {
      stream->Run(tools.chain, shared_.files[stream->index], calledOff_);
    }
  });
  unsent_.clear();
}

// The oldest posted stream, once the pool has finished it: handed to the coordinator when it is
// whole; false when it is not (it stays for HandOver).
bool DeliveryRequest::ConfirmFront() {
  SendGathered();
  PooledStream& stream = *posted_.front();
  if (!stream.done.get()) return false;
  if (!events_.Finished({stream.index, std::move(stream.file)})) return false;
  posted_.pop_front();
  // The chunks before the oldest stream still needed go.
  const uint64_t keep = posted_.empty() ? gatherStart_.chunk : posted_.front()->start.chunk;
  while (firstChunk_ < keep) {
    heldBytes_ -= chunks_.front()->size();
    chunks_.pop_front();
    ++firstChunk_;
  }
  return true;
}

bool DeliveryRequest::ConfirmReady() {
  SendGathered();
  while (!posted_.empty() &&
         posted_.front()->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    if (!ConfirmFront()) return false;
  }
  return true;
}

// Ends the pool's part of the reply: the streams it finished whole are confirmed in order; from
// the first that is not (or from the stream being gathered) the reader reads the kept chunks, as
// it would have on receiving them. False when it refused a chunk.
bool DeliveryRequest::HandOver() {
  pooled_ = false;
  ReplyPlace from = gatherStart_;
  uint64_t received = receivedAtGatherStart_;
  size_t index = gather_;
  while (!posted_.empty()) {
    if (ConfirmFront()) continue;
    from = posted_.front()->start;
    received = posted_.front()->receivedBefore;
    index = posted_.front()->index;
    output_.reset();  // opened for a later entry
    AbandonPooled();
  }
  gathered_ = 0;
  reader_.StandAt(index, output_ ? &outputSink_ : nullptr);
  if (calledOff_) {
    chunks_.clear();
    heldBytes_ = 0;
    return false;
  }
  received_ = received;
  bool accepted = true;
  for (size_t i = static_cast<size_t>(from.chunk - firstChunk_); i < chunks_.size(); ++i) {
    const std::string& chunk = *chunks_[i];
    const size_t begin = firstChunk_ + i == from.chunk ? from.offset : 0;
    if (Decode(chunk.data(), chunk.size(), begin) != chunk.size()) {
      accepted = false;
      refusedChunk_ = true;
      break;
    }
  }
  chunks_.clear();
  heldBytes_ = 0;
  return accepted;
}

// Calls off the posted streams and waits for the pool to let them go; their staging files go.
void DeliveryRequest::AbandonPooled() {
  SendGathered();
  for (const auto& stream : posted_) stream->cancel = true;
  for (const auto& stream : posted_) stream->done.wait();
  posted_.clear();
}

// Every entry named exactly like the running launcher goes beside it: the running file cannot be
// replaced. The target is probed before any byte is staged, so that a game holding it is
// reported before its download, and the previous file stays until the new one is complete. Only
// the delivery's first entry shows the file-in-use box; a later one shows its path.
bool DeliveryRequest::OpenOutput(size_t index) {
  const File& entry = shared_.files[index];
  const std::u16string target = SelfDownloadTarget(entry.path, shared_.ownName);
  output_.reset();
  try {
    const std::shared_ptr<const os::FolderHandle> folder = folder_.Of(target);
    const std::u16string name(NamePart(target));
    folder->ProbeReplaceable(name, target);
    output_ = std::make_unique<os::ReplacementFile>(folder, name, target, shared_.nextSerial++);
  } catch (const os::SystemError& error) {
    const MessageBoxRequest box =
        TargetOpenFailureBox(error, index == 0, entry.path, shared_.fileInUseText);
    Record(box.text, box.caption, box.icon, TargetOpenFailureCause(error, entry.path));
    return false;
  }
  decodingEntry_ = index;
  consumedInEntry_ = 0;
  events_.StreamStarted(index);
  return true;
}

// A finished stream goes to the coordinator closed: many may wait for the entries before them.
// One with another digest is dropped at once; under a signed list it stops the request.
bool DeliveryRequest::StageOutput(size_t index, const Digest& digest) {
  const File& entry = shared_.files[index];
  if (digest != entry.hash) {
    output_.reset();
    if (!shared_.run.Settings().publicKey.empty()) {
      Record(u"Hashes mismatch!", entry.path, MessageIcon::Error);
      return false;
    }
    return events_.Finished({index, nullptr, TakeKept()});
  }
  try {
    output_->CloseFile();
  } catch (const os::SystemError& error) {
    // Closing writes what the system still held: a full disk most often, never a file in use.
    // Anything else is named with the system's own words.
    output_.reset();
    if (os::IsDiskFull(error.Code())) {
      box_ = WriteFailureBox(error, 0, shared_.run.Settings().diskFull);
      boxCause_ = WriteFailureCause(error, 0);
    } else {
      box_ = TargetOpenFailureBox(error, false, entry.path, shared_.fileInUseText);
    }
    return false;
  }
  return events_.Finished({index, std::move(output_), TakeKept()});
}

std::unique_ptr<KeptStream> DeliveryRequest::TakeKept() {
  if (kept_) kept_->Flush();
  return std::move(kept_);
}

void DeliveryRequest::Record(const std::u16string& text, const std::u16string& caption,
                             MessageIcon icon, FailureCause cause) {
  box_ = MessageBoxRequest{text, caption, icon, MessageButtons::Ok};
  boxCause_ = std::move(cause);
}

size_t OnRequestData(char* data, size_t size, size_t count, void* request) {
  return static_cast<DeliveryRequest*>(request)->Receive(data, size * count);
}

size_t OnRequestHeader(char* data, size_t size, size_t count, void* request) {
  return static_cast<DeliveryRequest*>(request)->ReceiveHeader(data, size * count);
}
