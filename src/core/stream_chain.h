#pragma once

// The stages every compressed stream of a reply passes through, in this order: the size bound
// (how many compressed bytes the stream may take), the bzip2 decoder, the MD5 digest of what it
// decodes, and the sink the decoded bytes go to (a staging file, or nowhere for a check of the
// server). Each stage only hands its bytes on; a step says how the stream stands, and neither a
// run nor a box is known here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/bzip2_decoder.h"
#include "core/hash_text.h"
#include "core/md5_digest.h"
#include "os/system_error.h"

// Where decoded bytes go.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  // Takes every byte or throws os::SystemError.
  virtual void Write(std::span<const uint8_t> bytes) = 0;
};

// Decoded bytes that are only counted and hashed, never kept.
class DiscardingSink final : public StreamSink {
 public:
  void Write(std::span<const uint8_t>) override {}
};

// How a stream stands after a piece of a reply was fed to it.
enum class StreamStep {
  NeedsMore,    // every byte offered was taken and the stream goes on
  Ended,        // the stream ended (StreamDigest, Consumed); bytes after it were not taken
  NotAStream,   // no bzip2 stream begins where this one had to: a text of the server
  Broken,       // the stream is corrupt (BzResult says how)
  WriteFailed,  // the sink refused decoded bytes (WriteError, FailedWriteLength)
  PastSize,     // the stream takes more compressed bytes than its bound
  TooLarge,     // the stream decodes to more bytes than its decoded bound
};

struct StreamFeed {
  StreamStep step;
  size_t consumed;  // bytes of the piece the stream took
};

class StreamChain {
 public:
  StreamChain();
  StreamChain(const StreamChain&) = delete;
  StreamChain& operator=(const StreamChain&) = delete;

  // Begins a stream of at most `bound` compressed bytes into `sink`, which must outlive it,
  // decoding to at most `decoded_bound` bytes. False when the libraries could not (out of
  // memory).
  bool Start(uint64_t bound, StreamSink& sink, uint64_t decoded_bound = UINT64_MAX);
  void End();
  bool Started() const { return decoder_.Started(); }

  // Feeds the piece to the stream until it ends, fails or has taken every byte. Decoded bytes
  // are hashed and written before Feed returns.
  StreamFeed Feed(const char* data, size_t length);

  // Compressed bytes the stream has taken since it began, and the bytes it decoded to.
  uint64_t Consumed() const { return decoder_.ConsumedInStream(); }
  uint64_t Decoded() const { return decoded_; }
  // The digest of an ended stream.
  const Digest& StreamDigest() const { return digest_; }
  // The decoder's last result code (of a broken stream: why it broke).
  int BzResult() const { return bzResult_; }
  // Of WriteFailed: the sink's error and how many bytes it was given.
  const std::optional<os::SystemError>& WriteError() const { return writeError_; }
  size_t FailedWriteLength() const { return failedWriteLength_; }

 private:
  bool Pass(const char* bytes, size_t length);
  size_t Room() const;

  Bzip2Decoder decoder_;
  Md5 md5_;
  std::vector<char> output_;
  StreamSink* sink_ = nullptr;
  uint64_t bound_ = 0;
  uint64_t decodedBound_ = UINT64_MAX;
  uint64_t decoded_ = 0;
  Digest digest_{};
  int bzResult_ = 0;
  std::optional<os::SystemError> writeError_;
  size_t failedWriteLength_ = 0;
};
