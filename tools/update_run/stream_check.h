#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/bzip2_decoder.h"
#include "core/file_entry.h"
#include "core/md5_digest.h"
#include "core/transfer.h"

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
};

// The text of a failed transfer of `address`, e.g. "missing (HTTP 404 for URL)" or
// "TLS failure: REASON".
std::string TransferFaultText(CURLcode result, long status, const std::string& reason,
                              const std::string& address);

// What the server sent where a bzip2 stream had to begin, for a fault line: the title of an
// HTML page, or its first bytes, sanitized.
std::string NotAStreamText(std::string_view head);

// One connection of a server check, with its own handle, decoder and digest: it asks for the
// streams of a job, decodes each, and compares its length and decoded MD5 with the entry. It
// never writes a file. One checker runs on one thread at a time.
class StreamChecker {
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
  bool StartStream();
  void FinishStream();
  // Ends the transfer from its callback with a fault of the current entry.
  size_t Abort(std::string fault);
  uint64_t StreamBound() const;

  CURLcode Fetch(const StreamJob& job, long& status, std::string& reason);
  void Conclude(const StreamJob& job, CURLcode result, long status, const std::string& reason,
                JobOutcome& outcome);
  std::string PathOf(const File& entry) const;

  const std::string address_;
  const std::string caBundle_;
  CheckProgress& progress_;
  CurlEasy handle_;
  Bzip2Decoder decoder_;
  Md5 digest_;
  std::vector<char> output_;

  // The running job.
  const std::vector<File>* entries_ = nullptr;
  size_t current_ = 0;       // the entry whose stream is being decoded
  size_t streamsEnded_ = 0;  // in this reply
  std::string head_;         // the first bytes of the current stream as they arrived
  bool replyText_ = false;   // no bzip2 stream began where the current one had to
  std::string abortFault_;   // why the callback ended the transfer, for the current entry
  std::vector<std::string>* faults_ = nullptr;
};
