#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_entry.h"
#include "core/reply_reader.h"
#include "core/transfer_curl.h"

// One request of a server check: a single GET of PATH.bz2 for one entry, or a download.php
// batch of entries, as the launcher asks for them.
struct StreamJob {
  std::vector<File> entries;
  bool batch = false;
};

// What one request showed.
struct JobOutcome {
  // One line each, "NAME: what is wrong", without the "fault: " in front.
  std::vector<std::string> faults;
  // Entries of a batch whose streams the reply did not reach: to be asked for in a new batch.
  std::vector<File> remainder;
};

// Counters every checker adds to, for the progress line and the summary.
struct CheckProgress {
  std::atomic<uint64_t> streamBytes{0};  // compressed bytes taken into the decoders
  std::atomic<size_t> entriesDone{0};    // entries whose check is over, sound or not
  std::atomic<bool> stopped{false};      // the check's time is up: every request ends now
};

// The text of a failed transfer of `address`, e.g. "missing (HTTP 404 for URL)" or
// "TLS failure: REASON".
std::string TransferFaultText(CURLcode result, long status, const std::string& reason,
                              const std::string& address);

// Whether the text holds an HTML page's start tag or doctype, in any letter case.
bool LooksLikeHtml(std::string_view head);

// What the server sent where a file had to begin, for a fault line: "the server sent an HTML
// page: <title>…</title>", or its first bytes, sanitized.
std::string SentText(std::string_view head);

// The same, where a bzip2 stream had to begin: "not a bzip2 stream (…)".
std::string NotAStreamText(std::string_view head);

// One connection of a server check, with its own handle and reply reader: it asks for the
// streams of a job, reads each as the launcher does into a discarding sink, and compares its
// length and decoded MD5 with the entry. It never writes a file. One checker runs on one thread
// at a time.
class StreamChecker final : private ReplyObserver {
 public:
  StreamChecker(std::string address, std::string ca_bundle, CheckProgress& progress);
  StreamChecker(const StreamChecker&) = delete;
  StreamChecker& operator=(const StreamChecker&) = delete;

  // Checks the job's entries (none of size 0).
  JobOutcome Check(const StreamJob& job);

 private:
  static size_t OnData(char* data, size_t size, size_t count, void* checker);
  size_t Receive(const char* data, size_t length);
  bool KeepReplyText(const char* data, size_t length);
  StreamSink* StreamStarted(size_t index) override;
  bool EntryDone(size_t index, const Digest& digest, uint64_t length) override;
  void StreamBytes(size_t index, std::string_view bytes) override;
  // Ends the transfer from its callback with a fault of the current entry.
  size_t Abort(std::string fault);
  uint64_t StreamBound() const;

  CURLcode Fetch(const StreamJob& job, long& status, std::string& reason);
  // The transfers' stop: the check's time is up.
  std::function<bool()> Stop() const;
  void Conclude(const StreamJob& job, CURLcode result, long status, const std::string& reason,
                JobOutcome& outcome);
  std::string PathOf(const File& entry) const;

  const std::string address_;
  const std::string caBundle_;
  CheckProgress& progress_;
  TransferHandle handle_;
  DiscardingSink discard_;

  // The running job.
  const std::vector<File>* entries_ = nullptr;
  std::optional<ReplyReader> reader_;
  size_t streamsEnded_ = 0;  // in this reply
  std::string head_;         // the first bytes of the current stream as they arrived
  bool replyText_ = false;   // no bzip2 stream began where the current one had to
  std::string abortFault_;   // why the callback ended the transfer, for the current entry
  std::vector<std::string>* faults_ = nullptr;
};
