#include "stream_check.h"

#include <algorithm>
#include <bzlib.h>
#include <utility>

#include "core/delivery.h"
#include "core/path_rules.h"
#include "core/transfer_limits.h"
#include "escaped_text.h"
#include "os/unicode.h"

namespace {

constexpr size_t kOutputBuffer = 65'536;
// What is kept of a reply where a stream had to begin: enough for an HTML page's title or a
// download.php refusal naming a long path.
constexpr size_t kHeadBytes = 4'352;

bool IsTlsFailure(CURLcode result) {
  switch (result) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return true;
    default:
      return false;
  }
}

std::string HexText(const Digest& digest) {
  std::string text;
  for (uint8_t byte : digest) {
    text += "0123456789abcdef"[byte >> 4];
    text += "0123456789abcdef"[byte & 0xF];
  }
  return text;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Where `what` (lower-case ASCII) first stands in the text, in any letter case.
size_t FindIgnoringCase(std::string_view text, std::string_view what) {
  const auto at = std::search(text.begin(), text.end(), what.begin(), what.end(),
                              [](char a, char b) { return LowerAscii(a) == b; });
  return at == text.end() ? std::string_view::npos : static_cast<size_t>(at - text.begin());
}

// The element <title>…</title> of an HTML page, when the head holds it whole.
std::string_view TitleOf(std::string_view head) {
  const size_t open = FindIgnoringCase(head, "<title");
  if (open == std::string_view::npos) return {};
  const size_t text = head.find('>', open);
  const size_t close = FindIgnoringCase(head, "</title>");
  if (text == std::string_view::npos || close == std::string_view::npos || close < text) return {};
  return head.substr(text + 1, close - text - 1);
}

bool LooksLikeHtml(std::string_view head) {
  return FindIgnoringCase(head, "<html") != std::string_view::npos ||
         FindIgnoringCase(head, "<!doctype html") != std::string_view::npos;
}

// download.php's answer for an item it has not in exactly this letter case: "Missing ", then
// the item.
bool IsMissingReply(std::string_view head, const File& entry) {
  return head.starts_with("Missing") && head.size() > 8 &&
         head.substr(8).starts_with(RequestListItem(entry.path));
}

}  // namespace

std::string TransferFaultText(CURLcode result, long status, const std::string& reason,
                              const std::string& address) {
  const std::string shown = AddressForLog(address);
  if (result == CURLE_HTTP_RETURNED_ERROR) {
    if (status == 404) return "missing (HTTP 404 for " + shown + ")";
    return "HTTP " + std::to_string(status) + " for " + shown;
  }
  if (IsTlsFailure(result)) return "TLS failure: " + SanitizedBytes(reason, 300);
  return "transfer failed: " + SanitizedBytes(reason, 300) + " (" + shown + ")";
}

std::string NotAStreamText(std::string_view head) {
  if (head.empty()) return "not a bzip2 stream (the reply is empty)";
  if (LooksLikeHtml(head)) {
    const std::string_view title = TitleOf(head);
    if (!title.empty()) {
      return "not a bzip2 stream (the server sent an HTML page: <title>" + SanitizedBytes(title) +
             "</title>)";
    }
    return "not a bzip2 stream (the server sent an HTML page: " + SanitizedBytes(head) + ")";
  }
  return "not a bzip2 stream (the server sent: " + SanitizedBytes(head) + ")";
}

StreamChecker::StreamChecker(std::string address, std::string ca_bundle, CheckProgress& progress)
    : address_(std::move(address)),
      caBundle_(std::move(ca_bundle)),
      progress_(progress),
      output_(kOutputBuffer) {}

std::string StreamChecker::PathOf(const File& entry) const { return Escaped(entry.path); }

JobOutcome StreamChecker::Check(const StreamJob& job) {
  JobOutcome outcome;
  entries_ = &job.entries;
  faults_ = &outcome.faults;
  current_ = 0;
  streamsEnded_ = 0;
  head_.clear();
  replyText_ = false;
  abortFault_.clear();
  decoder_.End();
  long status = 0;
  std::string reason;
  const CURLcode result = Fetch(job, status, reason);
  Conclude(job, result, status, reason, outcome);
  decoder_.End();
  entries_ = nullptr;
  faults_ = nullptr;
  return outcome;
}

CURLcode StreamChecker::Fetch(const StreamJob& job, long& status, std::string& reason) {
  if (!handle_) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  if (job.batch) {
    std::string list;
    for (const File& entry : job.entries) {
      if (!list.empty()) list += '*';
      list += RequestListItem(entry.path);
    }
    const std::string compressed = CompressList(list);
    if (compressed.empty()) return CURLE_OUT_OF_MEMORY;
    const std::string form = "files=" + UrlEncoded(compressed);
    result = PerformTransfer(handle_.get(), address_ + "download.php", caBundle_, &OnData, this,
                             {.form = &form, .failureReason = &reason});
  } else {
    const std::string address =
        SingleFileAddress(os::Utf8ToUtf16(address_), job.entries.front().path);
    result = PerformTransfer(handle_.get(), address, caBundle_, &OnData, this,
                             {.failOnHttpError = true, .failureReason = &reason});
  }
  curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &status);
  return result;
}

// Every entry the reply did not bring to a sound end gets its one fault here; a batch's entries
// after it are handed back to be asked for again.
void StreamChecker::Conclude(const StreamJob& job, CURLcode result, long status,
                             const std::string& reason, JobOutcome& outcome) {
  const std::vector<File>& entries = job.entries;
  if (current_ == entries.size()) return;
  const File& entry = entries[current_];
  const std::string address = job.batch ? address_ + "download.php"
                                        : SingleFileAddress(os::Utf8ToUtf16(address_), entry.path);
  const bool began = !head_.empty();
  std::string fault;
  if (replyText_ || (began && !head_.starts_with("BZh"))) {
    fault = job.batch && IsMissingReply(head_, entry)
                ? "the server has no stream in this letter case (download.php: " +
                      SanitizedBytes(head_, 300) + ")"
                : NotAStreamText(head_);
  } else if (!abortFault_.empty()) {
    fault = abortFault_;
  } else if (result != CURLE_OK) {
    fault = TransferFaultText(result, status, reason, address);
    if (!job.batch && result == CURLE_HTTP_RETURNED_ERROR && status == 404)
      fault += ", check the letter case";
  } else if (began) {
    fault = "the reply ended " + std::to_string(decoder_.ConsumedInStream()) +
            " bytes into this stream";
  } else if (job.batch && streamsEnded_ > 0) {
    // A reply cut after whole streams, as a server that limits a reply's length sends: the
    // rest is asked for again, as the launcher does.
    outcome.remainder.assign(entries.begin() + static_cast<ptrdiff_t>(current_), entries.end());
    return;
  } else {
    fault = "the reply ended before this stream";
  }
  // A batch refused or failed before its first stream is download.php's fault, not its first
  // entry's: its entries stay unchecked rather than each failing the same way.
  const bool refused = status >= 400 || (result != CURLE_OK && !began && abortFault_.empty());
  if (job.batch && streamsEnded_ == 0 && refused) {
    const std::string http =
        status >= 400 ? "HTTP " + std::to_string(status) + " for " + AddressForLog(address) + ": "
                      : "";
    outcome.faults.push_back("download.php: " + http + fault + " (a batch of " +
                             std::to_string(entries.size()) + " entries from " + PathOf(entry) +
                             ")");
    progress_.entriesDone += entries.size();
    return;
  }
  outcome.faults.push_back(PathOf(entry) + ": " + fault);
  ++progress_.entriesDone;
  if (job.batch)
    outcome.remainder.assign(entries.begin() + static_cast<ptrdiff_t>(current_) + 1, entries.end());
}

size_t StreamChecker::OnData(char* data, size_t size, size_t count, void* checker) {
  return static_cast<StreamChecker*>(checker)->Receive(data, size * count);
}

size_t StreamChecker::Receive(const char* data, size_t length) {
  if (replyText_) return KeepReplyText(data, length) ? length : 0;
  size_t offset = 0;
  while (offset < length) {
    if (current_ == entries_->size()) {
      // The launcher fails on bytes after the last stream it asked for.
      faults_->push_back(PathOf(entries_->back()) + ": bytes follow its stream (" +
                         SanitizedBytes(std::string_view(data + offset, length - offset)) + ")");
      return 0;
    }
    if (!decoder_.Started() && !StartStream()) return Abort("out of memory");
    const size_t room = static_cast<size_t>(
        std::min<uint64_t>(StreamBound() - decoder_.ConsumedInStream(), length - offset));
    if (head_.size() < kHeadBytes)
      head_.append(data + offset, std::min(room, kHeadBytes - head_.size()));
    size_t consumed = 0, produced = 0;
    const int result =
        decoder_.Decode(data + offset, room, output_.data(), output_.size(), consumed, produced);
    const size_t offered_end = offset + room;
    offset += consumed;
    if (result != BZ_DATA_ERROR_MAGIC) progress_.streamBytes += consumed;  // of a stream only
    if (result == BZ_OK || result == BZ_STREAM_END) digest_.Update(output_.data(), produced);
    if (result == BZ_STREAM_END) {
      FinishStream();
    } else if (result == BZ_DATA_ERROR_MAGIC) {
      replyText_ = true;
      return KeepReplyText(data + offered_end, length - offered_end) ? length : 0;
    } else if (result != BZ_OK) {
      return Abort("a broken bzip2 stream (BZ_Error: " + std::to_string(result) + ") after " +
                   std::to_string(decoder_.ConsumedInStream()) + " bytes");
    } else if (consumed == 0 && produced == 0) {
      return Abort("the stream goes on past " + std::to_string(StreamBound()) + " bytes");
    }
  }
  return length;
}

// The reply's text goes on into the head until it holds enough to be shown; false once it does,
// to end the transfer.
bool StreamChecker::KeepReplyText(const char* data, size_t length) {
  head_.append(data, std::min(length, kHeadBytes - std::min(kHeadBytes, head_.size())));
  return head_.size() < kHeadBytes;
}

bool StreamChecker::StartStream() {
  head_.clear();
  return digest_.Start() && decoder_.Start();
}

void StreamChecker::FinishStream() {
  const File& entry = (*entries_)[current_];
  Digest digest{};
  digest_.Finish(digest);
  const uint64_t length = decoder_.ConsumedInStream();
  decoder_.End();
  std::string fault;
  if (digest != entry.hash)
    fault = "digest " + HexText(digest) + " differs from the list's " + HexText(entry.hash);
  if (entry.size >= 0 && length != static_cast<uint64_t>(entry.size)) {
    fault += fault.empty() ? "" : "; ";
    fault += "the stream is " + std::to_string(length) + " bytes, the list's size " +
             std::to_string(entry.size);
  }
  if (!fault.empty()) faults_->push_back(PathOf(entry) + ": " + fault);
  ++progress_.entriesDone;
  ++streamsEnded_;
  ++current_;
  head_.clear();
}

size_t StreamChecker::Abort(std::string fault) {
  abortFault_ = std::move(fault);
  return 0;
}

// How far a stream is decoded before it counts as endless: well past its entry's size, so that
// a wrong size is reported with the stream's true length.
uint64_t StreamChecker::StreamBound() const {
  const int64_t size = (*entries_)[current_].size;
  const uint64_t slack = TransferLimits{}.unsizedStreamBytes;
  return size < 0 ? slack : static_cast<uint64_t>(size) + slack;
}
