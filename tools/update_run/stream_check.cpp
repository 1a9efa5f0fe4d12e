#include "stream_check.h"

#include <algorithm>
#include <utility>

#include "core/path_rules.h"
#include "core/request_plan.h"
#include "core/transfer_limits.h"
#include "escaped_text.h"
#include "os/unicode.h"

namespace {

constexpr uint64_t kDecodedMultiple = 1000;
constexpr uint64_t kDecodedFloor = uint64_t{256} << 20;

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

// download.php's answer for an item it has not in exactly this letter case: "Missing ", then
// the item.
bool IsMissingReply(std::string_view head, const File& entry) {
  return head.starts_with("Missing") && head.size() > 8 &&
         head.substr(8).starts_with(RequestListItem(entry.path));
}

// How far a stream is read before it counts as endless: well past its entry's size, so that a
// wrong size is reported with the stream's true length.
// A stream may decode to a thousand times its listed size, and never less than 256 MiB: a
// bzip2 bomb (a few bytes that decode without end) is a fault, not a check that never ends.
StreamBounds CheckBounds() {
  const uint64_t slack = TransferLimits{}.unsizedStreamBytes;
  return {.unsized = slack,
          .slack = slack,
          .decodedMultiple = kDecodedMultiple,
          .decodedFloor = kDecodedFloor};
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

bool LooksLikeHtml(std::string_view head) {
  return FindIgnoringCase(head, "<html") != std::string_view::npos ||
         FindIgnoringCase(head, "<!doctype html") != std::string_view::npos;
}

std::string SentText(std::string_view head) {
  if (head.empty()) return "the reply is empty";
  if (LooksLikeHtml(head)) {
    const std::string_view title = TitleOf(head);
    if (!title.empty()) {
      return "the server sent an HTML page: <title>" + SanitizedBytes(title) + "</title>";
    }
    return "the server sent an HTML page: " + SanitizedBytes(head);
  }
  return "the server sent: " + SanitizedBytes(head);
}

std::string NotAStreamText(std::string_view head) {
  return "not a bzip2 stream (" + SentText(head) + ")";
}

StreamChecker::StreamChecker(std::string address, std::string ca_bundle, CheckProgress& progress)
    : address_(std::move(address)), caBundle_(std::move(ca_bundle)), progress_(progress) {}

std::string StreamChecker::PathOf(const File& entry) const { return Escaped(entry.path); }

JobOutcome StreamChecker::Check(const StreamJob& job) {
  JobOutcome outcome;
  entries_ = &job.entries;
  faults_ = &outcome.faults;
  ReplyObserver& observer = *this;
  reader_.emplace(job.entries, size_t{0}, job.entries.size(), CheckBounds(), observer);
  streamsEnded_ = 0;
  head_.clear();
  replyText_ = false;
  abortFault_.clear();
  long status = 0;
  std::string reason;
  const CURLcode result = Fetch(job, status, reason);
  Conclude(job, result, status, reason, outcome);
  reader_.reset();
  entries_ = nullptr;
  faults_ = nullptr;
  return outcome;
}

std::function<bool()> StreamChecker::Stop() const {
  return [&progress = progress_] { return progress.stopped.load(); };
}

CURLcode StreamChecker::Fetch(const StreamJob& job, long& status, std::string& reason) {
  if (!handle_) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  if (job.batch) {
    const std::string form = BatchForm(job.entries, 0, job.entries.size());
    if (form.empty()) return CURLE_OUT_OF_MEMORY;
    result = PerformCurlTransfer(CurlOf(handle_), address_ + "download.php", caBundle_, &OnData,
                                 this, {.form = &form, .stop = Stop(), .failureReason = &reason});
  } else {
    const std::string address =
        SingleFileAddress(os::Utf8ToUtf16(address_), job.entries.front().path);
    result =
        PerformCurlTransfer(CurlOf(handle_), address, caBundle_, &OnData, this,
                            {.stop = Stop(), .failOnHttpError = true, .failureReason = &reason});
  }
  curl_easy_getinfo(CurlOf(handle_), CURLINFO_RESPONSE_CODE, &status);
  return result;
}

// Every entry the reply did not bring to a sound end gets its one fault here; a batch's entries
// after it are handed back to be asked for again.
void StreamChecker::Conclude(const StreamJob& job, CURLcode result, long status,
                             const std::string& reason, JobOutcome& outcome) {
  const std::vector<File>& entries = job.entries;
  // A request ended by the time limit says nothing of its entries: they count as unchecked.
  if (reader_->AtEnd() || progress_.stopped) return;
  const size_t current = reader_->Current();
  const File& entry = entries[current];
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
    fault = "the reply ended " + std::to_string(reader_->ConsumedInStream()) +
            " bytes into this stream";
  } else if (job.batch && streamsEnded_ > 0) {
    // A reply cut after whole streams, as a server that limits a reply's length sends: the
    // rest is asked for again, as the launcher does.
    outcome.remainder.assign(entries.begin() + static_cast<ptrdiff_t>(current), entries.end());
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
    outcome.remainder.assign(entries.begin() + static_cast<ptrdiff_t>(current) + 1, entries.end());
}

size_t StreamChecker::OnData(char* data, size_t size, size_t count, void* checker) {
  return static_cast<StreamChecker*>(checker)->Receive(data, size * count);
}

size_t StreamChecker::Receive(const char* data, size_t length) {
  if (replyText_) return KeepReplyText(data, length) ? length : 0;
  const ReplyRead read = reader_->Read(data, length);
  const StreamChain& chain = reader_->Chain();
  switch (read.stop) {
    case ReplyStop::None:
      return length;
    case ReplyStop::NotAStream:
      replyText_ = true;
      return KeepReplyText(data + read.at, length - read.at) ? length : 0;
    case ReplyStop::TrailingBytes:
      // The launcher fails on bytes after the last stream it asked for.
      faults_->push_back(PathOf(entries_->back()) + ": bytes follow its stream (" +
                         SanitizedBytes(std::string_view(data + read.at, length - read.at)) + ")");
      return 0;
    case ReplyStop::Broken:
      return Abort("a broken bzip2 stream (BZ_Error: " + std::to_string(chain.BzResult()) +
                   ") after " + std::to_string(chain.Consumed()) + " bytes");
    case ReplyStop::PastSize:
      return Abort("the stream goes on past " + std::to_string(StreamBound()) + " bytes");
    case ReplyStop::TooLarge:
      return Abort("the stream decodes to more than " +
                   std::to_string(CheckBounds().DecodedOf((*entries_)[reader_->Current()])) +
                   " bytes, " + std::to_string(kDecodedMultiple) +
                   " times its listed size or more (a bzip2 bomb?)");
    case ReplyStop::WriteFailed:
    case ReplyStop::Refused:
    case ReplyStop::OutOfMemory:
      break;
  }
  return Abort("out of memory");
}

// The reply's text goes on into the head until it holds enough to be shown; false once it does,
// to end the transfer.
bool StreamChecker::KeepReplyText(const char* data, size_t length) {
  head_.append(data, std::min(length, kHeadBytes - std::min(kHeadBytes, head_.size())));
  return head_.size() < kHeadBytes;
}

StreamSink* StreamChecker::StreamStarted(size_t /*index*/) {
  head_.clear();
  return &discard_;
}

// Compressed bytes of a stream count towards the progress; its first bytes are kept, to be shown
// when the stream turns out to be something else.
void StreamChecker::StreamBytes(size_t /*index*/, std::string_view bytes) {
  progress_.streamBytes += bytes.size();
  if (head_.size() < kHeadBytes) head_.append(bytes.substr(0, kHeadBytes - head_.size()));
}

bool StreamChecker::EntryDone(size_t index, const Digest& digest, uint64_t length) {
  const File& entry = (*entries_)[index];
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
  head_.clear();
  return true;
}

size_t StreamChecker::Abort(std::string fault) {
  abortFault_ = std::move(fault);
  return 0;
}

uint64_t StreamChecker::StreamBound() const {
  return CheckBounds().Of((*entries_)[reader_->Current()]);
}
