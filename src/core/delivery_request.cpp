#include "core/delivery_request.h"

#include <curl/curl.h>
// After curl: on Windows it brings <windows.h>, which must follow <winsock2.h>.
#include <algorithm>
#include <bzlib.h>
#include <chrono>
#include <span>

#include "core/builtin_texts.h"
#include "core/decode_pool.h"
#include "core/delivery.h"
#include "core/path_rules.h"
#include "core/run_context.h"
#include "core/staged_files.h"
#include "core/target_folder.h"
#include "core/transfer.h"
#include "os/codepage.h"
#include "os/system_error.h"
#include "os/unicode.h"

namespace {

constexpr size_t kOutputBuffer = 65'536;

// How many received bytes a request holds for streams the pool has not finished before it waits
// for them: the pool's lead is bounded, and with it the memory of a fast connection.
constexpr size_t kPooledWindow = 4u << 20;

std::u16string ChunkText(const char* data, size_t length) {
  return os::FromNarrow(std::string_view(data, length));
}

}  // namespace

// A stream of a batch, whole in the chunks its reply came in, decoded by the pool into its
// entry's staging file. It succeeds only as the plain case of the decoding on the request's own
// thread: the stream ends exactly where its entry's size says, with its entry's digest, and its
// staging file is written and closed. Anything else leaves the file gone and the request to
// decode the stream again itself, so that what it reports is what that decoding reports.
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
  std::atomic<bool> cancel{false};
  std::promise<bool> promise;
  std::shared_future<bool> done = promise.get_future().share();

  void Run(DecodeTools& tools, const Digest& expected, const std::atomic<bool>& called_off) {
    bool whole = false;
    try {
      whole = DecodeWhole(tools, expected, called_off);
    } catch (...) {
      whole = false;  // out of memory: the request's own decoding meets it again or not
    }
    tools.decoder.End();
    if (!whole) file.reset();
    promise.set_value(whole);
  }

  bool DecodeWhole(DecodeTools& tools, const Digest& expected,
                   const std::atomic<bool>& called_off) {
    if (!tools.decoder.Start() || !tools.digest.Start()) return false;
    for (size_t s = 0; s != slices.size(); ++s) {
      const Slice& slice = slices[s];
      const bool last = s + 1 == slices.size();
      size_t at = slice.begin;
      for (;;) {
        if (cancel || called_off) return false;
        size_t consumed = 0;
        size_t produced = 0;
        const int result =
            tools.decoder.Decode(slice.chunk->data() + at, slice.end - at, tools.output.data(),
                                 tools.output.size(), consumed, produced);
        at += consumed;
        if (produced != 0) {
          tools.digest.Update(tools.output.data(), produced);
          file->Write(std::span(reinterpret_cast<const uint8_t*>(tools.output.data()), produced));
        }
        if (result == BZ_STREAM_END) return last && at == slice.end && Finish(tools, expected);
        if (result != BZ_OK) return false;
        if (at == slice.end && !last) break;
        if (consumed == 0 && produced == 0) return false;  // the stream goes on past its size
      }
    }
    return false;
  }

  bool Finish(DecodeTools& tools, const Digest& expected) {
    Digest digest{};
    tools.digest.Finish(digest);
    if (digest != expected) return false;
    file->CloseFile();
    return true;
  }
};

DeliveryRequest::DeliveryRequest(RequestShared& shared, Kind kind, size_t first, size_t end)
    : shared_(shared), kind_(kind), end_(end), current_(first), decodingEntry_(first) {}

void DeliveryRequest::Run() noexcept {
  bool delivered = false;
  try {
    delivered = kind_ == Kind::Single ? FetchSingle() : FetchBatches();
  } catch (...) {
    // Out of memory in a callback or a transfer: the request fails like a broken transfer.
    delivered = false;
  }
  End(delivered);
}

// A large entry alone. A reply that ended before its stream did leaves the entry where it was:
// asked again, it would bring the same short answer, so it fails like a broken transfer.
bool DeliveryRequest::FetchSingle() {
  CurlEasy handle;
  if (!handle) return false;
  const std::string address =
      SingleFileAddress(shared_.run.Settings().address, shared_.files[current_].path);
  const CURLcode result =
      shared_.run.Transfer(handle.get(), address, &OnRequestData, this,
                           {.stop = [this] { return calledOff_.load(); }, .failOnHttpError = true});
  return result == CURLE_OK && current_ == end_ && !box_;
}

// The batch's entries, and again from the entry a reply stopped at: once from an entry where the
// reply was a text instead of a stream, and as long as each cut reply brought a whole stream.
bool DeliveryRequest::FetchBatches() {
  std::u16string retried;
  size_t batch_first = current_;
  for (;;) {
    const bool sent = SendBatch();
    // What a reply brings after the request's last stream belongs to no entry of it.
    if (current_ == end_ && !box_) return true;
    if (!sent && lastStreamResult_ == BZ_DATA_ERROR_MAGIC &&
        shared_.files[current_].path != retried) {
      retried = shared_.files[current_].path;
      batch_first = current_;
      continue;
    }
    if (WasCutShort() && current_ > batch_first) {
      if (!RestartCurrentStream()) return false;
      batch_first = current_;
      continue;
    }
    return false;
  }
}

bool DeliveryRequest::SendBatch() {
  std::string list;
  for (size_t i = current_; i < end_; ++i) {
    if (!list.empty()) list += '*';
    list += RequestListItem(shared_.files[i].path);
  }
  refusedChunk_ = false;
  lastStreamResult_ = BZ_OK;  // a reply text is recognised in this reply only
  // The pool takes the reply's streams from the start of one: a request's first reply, or a
  // reply asked again from the start of the stream where the last one stopped.
  pooled_ = shared_.decodePool != nullptr && decoder_.ConsumedInStream() == 0;
  chunks_.clear();
  heldBytes_ = 0;
  firstChunk_ = 0;
  gatherStart_ = {0, 0};
  gathered_ = 0;
  receivedAtGatherStart_ = received_;
  const std::string compressed = CompressList(list);
  if (compressed.empty()) return false;
  const std::string form = "files=" + UrlEncoded(compressed);
  const std::string address = os::ToNarrow(shared_.run.Settings().address + u"download.php");
  CurlEasy handle;
  if (!handle) return false;
  // Streams the pool finished are passed on while a reply is slow to come, too: the transfer asks
  // whether to stop at least once a second.
  const auto stop = [this] {
    if (pooled_) ConfirmReady();  // a stream that is not whole waits for the next bytes or the end
    return calledOff_.load();
  };
  const CURLcode result = shared_.run.Transfer(handle.get(), address, &OnRequestData, this,
                                               {.form = &form, .stop = stop});
  // What the pool has not confirmed is decoded here: the request stands where it would stand
  // had it decoded the whole reply itself.
  const bool accepted = !pooled_ || HandOver();
  return result == CURLE_OK && accepted;
}

// Neither refused by the decoding nor stopped: the connection ended before the list did.
bool DeliveryRequest::WasCutShort() const {
  return !refusedChunk_ && !calledOff_ && !shared_.run.Stopped();
}

// The cut stream starts again in a new staging file; its bytes received so far leave the count.
bool DeliveryRequest::RestartCurrentStream() {
  const uint64_t consumed = decoder_.ConsumedInStream();
  received_ -= std::min(received_.load(), consumed);
  return OpenOutput() && StartStream();
}

RequestFailure DeliveryRequest::FailureHere() {
  return RequestFailure{current_, kind_ == Kind::Batch, lastStreamResult_, lastReplyText_, box_};
}

// The unfinished entry's staging file goes before the coordinator learns of the end.
void DeliveryRequest::End(bool delivered) {
  AbandonPooled();
  output_.reset();
  std::optional<RequestFailure> failure;
  if (!delivered) failure = FailureHere();
  {
    const std::lock_guard hold(shared_.lock);
    failure_ = std::move(failure);
    ended_ = true;
  }
  shared_.changed.notify_all();
}

size_t DeliveryRequest::Receive(const char* data, size_t length) {
  const size_t taken = pooled_ ? ReceivePooled(data, length) : Decode(data, length);
  if (taken != length) refusedChunk_ = true;
  return taken;
}

// Keeps the chunk and cuts it into the entries' streams by their sizes; each whole stream goes
// to the pool. Whatever the plain case does not cover goes back to the request's own decoding.
size_t DeliveryRequest::ReceivePooled(const char* data, size_t length) {
  chunks_.push_back(std::make_shared<const std::string>(data, length));
  heldBytes_ += length;
  const uint64_t chunk = firstChunk_ + chunks_.size() - 1;
  size_t offset = 0;
  while (offset < length) {
    const bool sized = current_ != end_ && shared_.files[current_].size > 0;
    if (!sized || (!output_ && !OpenOutput())) {
      box_.reset();  // the request's own decoding opens the output again and tells
      return HandOver() ? length : 0;
    }
    const auto size = static_cast<uint64_t>(shared_.files[current_].size);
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
// output as the request's own decoding would at the stream's end. False when that fails.
bool DeliveryRequest::PostStream() {
  auto stream = std::make_shared<PooledStream>();
  stream->index = current_;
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
  const Digest& expected = shared_.files[current_].hash;
  shared_.decodePool->Post(
      [stream, &expected, this](DecodeTools& tools) { stream->Run(tools, expected, calledOff_); });
  do {
    ++current_;
  } while (current_ != end_ && shared_.files[current_].size == 0);
  if (current_ == end_ || OpenOutput()) return true;
  box_.reset();
  return false;
}

// The oldest posted stream, once the pool has finished it: installed by the coordinator when it
// is whole; false when it is not (it stays for HandOver).
bool DeliveryRequest::ConfirmFront() {
  PooledStream& stream = *posted_.front();
  if (!stream.done.get()) return false;
  Publish({stream.index, std::move(stream.file)});
  lastStreamResult_ = BZ_STREAM_END;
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
  while (!posted_.empty() &&
         posted_.front()->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    if (!ConfirmFront()) return false;
  }
  return true;
}

// Ends the pool's part of the reply: the streams it finished whole are confirmed in order; from
// the first that is not (or from the stream being gathered) the request decodes the kept chunks
// itself, as it would have on receiving them. False when that decoding refused a chunk.
bool DeliveryRequest::HandOver() {
  pooled_ = false;
  ReplyPlace from = gatherStart_;
  uint64_t received = receivedAtGatherStart_;
  while (!posted_.empty()) {
    if (ConfirmFront()) continue;
    from = posted_.front()->start;
    received = posted_.front()->receivedBefore;
    current_ = posted_.front()->index;
    output_.reset();  // opened for a later entry
    AbandonPooled();
  }
  gathered_ = 0;
  if (calledOff_) {
    chunks_.clear();
    heldBytes_ = 0;
    return false;
  }
  received_ = received;
  if (output_ && !StartStream()) return false;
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
  for (const auto& stream : posted_) stream->cancel = true;
  for (const auto& stream : posted_) stream->done.wait();
  posted_.clear();
}

// Decodes the chunk from begin: received bytes are counted from there.
size_t DeliveryRequest::Decode(const char* data, size_t length, size_t begin) {
  if (!output_ && current_ != end_ && !(OpenOutput() && StartStream())) return 0;
  static thread_local char output[kOutputBuffer];
  size_t offset = begin;
  while (offset < length) {
    // Bytes after the request's last stream, while entries follow, would be the next entry's
    // stream to a delivery on one connection: another request asks for that one.
    if (current_ == end_ && end_ != shared_.endMarker) {
      CountReceived(offset - begin);
      return 0;
    }
    size_t consumed = 0;
    size_t produced = 0;
    const size_t offered = std::min(length - offset, RoomInStream());
    lastStreamResult_ =
        decoder_.Decode(data + offset, offered, output, sizeof output, consumed, produced);
    const size_t before = offset;
    offset += consumed;
    switch (lastStreamResult_) {
      case BZ_OK:
        if (!WriteDecoded(output, produced)) return 0;
        break;
      case BZ_STREAM_END:
        if (!FinishStream(output, produced)) return 0;
        break;
      case BZ_DATA_ERROR_MAGIC:
        decoder_.End();
        lastReplyText_ = ChunkText(data + before, length - before);
        decoder_.Start();
        CountReceived(before - begin);
        return 0;
      default:
        output_.reset();
        decoder_.End();
        Record(ChunkText(data, length), u"BZ_Error: " + os::DecimalText(int64_t{lastStreamResult_}),
               MessageIcon::None);
        return 0;
    }
    if (consumed == 0 && produced == 0 && lastStreamResult_ == BZ_OK) {
      output_.reset();
      return 0;
    }
  }
  CountReceived(length - begin);
  return length;
}

void DeliveryRequest::CountReceived(size_t length) {
  received_ += length;
  consumedInEntry_ = decoder_.ConsumedInStream();
}

size_t DeliveryRequest::RoomInStream() const {
  if (current_ == end_) return SIZE_MAX;  // no stream: the decoder refuses whatever comes
  const int64_t size = shared_.files[current_].size;
  const uint64_t consumed = decoder_.ConsumedInStream();
  const uint64_t bound =
      size < 0 ? shared_.run.Settings().limits.unsizedStreamBytes : static_cast<uint64_t>(size);
  return consumed >= bound ? 0
                           : static_cast<size_t>(std::min<uint64_t>(bound - consumed, SIZE_MAX));
}

// As a delivery on one connection opens its targets: the entry named like the running launcher
// goes beside it, and the target is probed before any byte is staged. Only the delivery's first
// entry shows the file-in-use box; a later one shows its path.
bool DeliveryRequest::OpenOutput() {
  const File& entry = shared_.files[current_];
  const std::u16string target = SelfDownloadTarget(entry.path, shared_.ownName);
  output_.reset();
  try {
    const std::shared_ptr<const os::FolderHandle> folder = folder_.Of(target);
    const std::u16string name(NamePart(target));
    folder->ProbeReplaceable(name, target);
    output_ = std::make_unique<os::ReplacementFile>(folder, name, target, shared_.nextSerial++);
    decodingEntry_ = current_;
    consumedInEntry_ = 0;
    return true;
  } catch (const os::SystemError& error) {
    const MessageBoxRequest box =
        TargetOpenFailureBox(error, current_ == 0, entry.path, shared_.fileInUseText);
    Record(box.text, box.caption, box.icon);
    return false;
  }
}

bool DeliveryRequest::StartStream() {
  if (digest_.Start() && decoder_.Start()) return true;
  output_.reset();
  return false;
}

bool DeliveryRequest::WriteDecoded(const char* bytes, size_t length) {
  if (length == 0) return true;
  digest_.Update(bytes, length);
  try {
    output_->Write(std::span(reinterpret_cast<const uint8_t*>(bytes), length));
    return true;
  } catch (const os::SystemError& error) {
    output_.reset();
    box_ = WriteFailureBox(error, length, shared_.run.Settings().diskFull);
    return false;
  }
}

bool DeliveryRequest::FinishStream(const char* bytes, size_t length) {
  if (!WriteDecoded(bytes, length)) return false;
  decoder_.End();
  if (!StageOutput(shared_.files[current_])) return false;
  // Entries of size 0 have nothing to deliver and no stream in the reply.
  do {
    ++current_;
  } while (current_ != end_ && shared_.files[current_].size == 0);
  if (current_ == end_) return true;
  return OpenOutput() && StartStream();
}

// A finished stream goes to the coordinator closed: many may wait for the entries before them.
// One with another digest is dropped at once; under a signed list it stops the request.
bool DeliveryRequest::StageOutput(const File& entry) {
  Digest digest{};
  digest_.Finish(digest);
  if (digest != entry.hash) {
    output_.reset();
    if (!shared_.run.Settings().publicKey.empty()) {
      Record(u"Hashes mismatch!", entry.path, MessageIcon::Error);
      return false;
    }
    Publish({current_, nullptr});
    return true;
  }
  try {
    output_->CloseFile();
  } catch (const os::SystemError& error) {
    output_.reset();
    Record(shared_.fileInUseText, error.CodeText(), MessageIcon::Error);
    return false;
  }
  Publish({current_, std::move(output_)});
  return true;
}

void DeliveryRequest::Publish(FinishedEntry entry) {
  {
    const std::lock_guard hold(shared_.lock);
    finished_.push_back(std::move(entry));
  }
  shared_.changed.notify_all();
}

void DeliveryRequest::Record(const std::u16string& text, const std::u16string& caption,
                             MessageIcon icon) {
  box_ = MessageBoxRequest{text, caption, icon, MessageButtons::Ok};
}

size_t OnRequestData(char* data, size_t size, size_t count, void* request) {
  return static_cast<DeliveryRequest*>(request)->Receive(data, size * count);
}
