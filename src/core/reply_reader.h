#pragma once

// The one reader of replies: it walks the bytes of a reply, in the pieces they arrive in, over a
// slice of a work list, one bzip2 stream per entry in the list's order (entries of size 0 have
// none), each through a StreamChain into the sink its observer gives it.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/file_entry.h"
#include "core/stream_chain.h"

// How many compressed bytes an entry's stream may take: its size plus `slack`, or `unsized`
// for an entry listed without a size; and, with a decodedMultiple, how many bytes it may decode
// to: that many times its size, and never fewer than decodedFloor.
struct StreamBounds {
  uint64_t unsized = 0;
  uint64_t slack = 0;
  uint64_t decodedMultiple = 0;  // 0: no bound on decoded bytes
  uint64_t decodedFloor = 0;

  uint64_t Of(const File& entry) const {
    return entry.size < 0 ? unsized : static_cast<uint64_t>(entry.size) + slack;
  }
  uint64_t DecodedOf(const File& entry) const {
    if (decodedMultiple == 0) return UINT64_MAX;
    const uint64_t size = entry.size < 0 ? 0 : static_cast<uint64_t>(entry.size);
    const uint64_t multiple =
        size > UINT64_MAX / decodedMultiple ? UINT64_MAX : size * decodedMultiple;
    return multiple > decodedFloor ? multiple : decodedFloor;
  }
};

// What the reader tells of the streams it reads.
class ReplyObserver {
 public:
  // The entry's stream begins: the sink its bytes go to, or nullptr to stop the reply (the
  // observer keeps why).
  virtual StreamSink* StreamStarted(size_t index) = 0;
  // The entry's stream ended with this digest after `length` compressed bytes. False stops the
  // reply.
  virtual bool EntryDone(size_t index, const Digest& digest, uint64_t length) = 0;
  // Compressed bytes the entry's stream took, as they are taken.
  virtual void StreamBytes(size_t /*index*/, std::string_view /*bytes*/) {}

 protected:
  ~ReplyObserver() = default;
};

// Why a piece was not taken whole.
enum class ReplyStop {
  None,           // every byte was taken
  NotAStream,     // a text stands where the current entry's stream had to begin, from `at`
  Broken,         // the current stream is corrupt (BzResult)
  WriteFailed,    // its decoded bytes could not be written (WriteError, FailedWriteLength)
  PastSize,       // it goes on past its bound
  TooLarge,       // it decodes to more than its decoded bound
  TrailingBytes,  // bytes follow the slice's last stream, from `at`
  Refused,        // the observer stopped the reply
  OutOfMemory,    // a stream could not be begun
};

struct ReplyRead {
  ReplyStop stop;
  size_t at;  // where in the piece the reader stopped
};

class ReplyReader {
 public:
  // The entries [first, end) of `files`, which outlive the reader.
  ReplyReader(const std::vector<File>& files, size_t first, size_t end, StreamBounds bounds,
              ReplyObserver& observer);
  ReplyReader(const ReplyReader&) = delete;
  ReplyReader& operator=(const ReplyReader&) = delete;

  // Reads the piece from `begin`. The first byte of an entry's stream asks the observer for its
  // sink; every later entry's is asked as soon as the stream before it has ended. After
  // NotAStream the entry keeps its sink, for its stream to begin in the next reply; after any
  // other stop but Refused the sink is dropped.
  ReplyRead Read(const char* data, size_t length, size_t begin = 0);

  // Stands at the entry `index`, its stream not begun: into `sink` when one is given, else
  // into the one the observer gives at its first byte.
  void StandAt(size_t index, StreamSink* sink);
  // The current entry's stream begins again, into a new sink the observer gives now; false when
  // it gives none or the stream cannot be begun.
  bool Restart();
  // Drops the current stream and its sink.
  void Drop();

  size_t Current() const { return current_; }
  bool AtEnd() const { return current_ == end_; }
  bool HasSink() const { return sink_ != nullptr; }
  // Compressed bytes the current stream has taken; 0 before it has begun.
  uint64_t ConsumedInStream() const;
  const StreamChain& Chain() const { return chain_; }

 private:
  bool Begin();
  ReplyStop Advance();

  const std::vector<File>& files_;
  const size_t end_;
  const StreamBounds bounds_;
  ReplyObserver& observer_;
  size_t current_;
  StreamSink* sink_ = nullptr;
  StreamChain chain_;
};
