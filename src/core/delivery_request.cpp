#include "core/delivery_request.h"

#include <curl/curl.h>
// After curl: on Windows it brings <windows.h>, which must follow <winsock2.h>.
#include <algorithm>
#include <bzlib.h>
#include <span>

#include "core/builtin_texts.h"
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

std::u16string ChunkText(const char* data, size_t length) {
  return os::FromNarrow(std::string_view(data, length));
}

}  // namespace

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
  const std::string compressed = CompressList(list);
  if (compressed.empty()) return false;
  const std::string form = "files=" + UrlEncoded(compressed);
  const std::string address = os::ToNarrow(shared_.run.Settings().address + u"download.php");
  CurlEasy handle;
  if (!handle) return false;
  return shared_.run.Transfer(handle.get(), address, &OnRequestData, this,
                              {.form = &form, .stop = [this] { return calledOff_.load(); }}) ==
         CURLE_OK;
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
  const size_t taken = Decode(data, length);
  if (taken != length) refusedChunk_ = true;
  return taken;
}

size_t DeliveryRequest::Decode(const char* data, size_t length) {
  if (!output_ && current_ != end_ && !(OpenOutput() && StartStream())) return 0;
  static thread_local char output[kOutputBuffer];
  size_t offset = 0;
  while (offset < length) {
    // Bytes after the request's last stream, while entries follow, would be the next entry's
    // stream to a delivery on one connection: another request asks for that one.
    if (current_ == end_ && end_ != shared_.endMarker) {
      CountReceived(offset);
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
        CountReceived(before);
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
  CountReceived(length);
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
