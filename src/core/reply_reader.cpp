/*
 * Splits a reply into consecutive compressed streams and matches each to its work list entry. Read
 * feeds the chain until the piece is used up or something stops it; when a stream ends, Advance
 * reports the entry and opens the next one. The position, sink and chain persist between calls, so
 * a stream may span many pieces.
 */
#include "core/reply_reader.h"

ReplyReader::ReplyReader(const std::vector<File>& files, size_t first, size_t end,
                         StreamBounds bounds, ReplyObserver& observer)
    : files_(files), end_(end), bounds_(bounds), observer_(observer), current_(first) {}

ReplyRead ReplyReader::Read(const char* data, size_t length, size_t begin) {
  size_t offset = begin;
  while (offset < length) {
    if (current_ == end_) return {ReplyStop::TrailingBytes, offset};
    if (!chain_.Started()) {
      // A sink may already be here from StandAt, or kept after NotAStream; the observer is asked
      // only when there is none.
      if (!sink_ && !(sink_ = observer_.StreamStarted(current_))) {
        return {ReplyStop::Refused, offset};
      }
      if (!Begin()) return {ReplyStop::OutOfMemory, offset};
    }
    const StreamFeed fed = chain_.Feed(data + offset, length - offset);
    if (fed.consumed != 0) observer_.StreamBytes(current_, {data + offset, fed.consumed});
    // The chain may take less than it was offered when a stream ends inside the piece; the loop
    // then gives the rest to the next entry.
    offset += fed.consumed;
    switch (fed.step) {
      case StreamStep::NeedsMore:
        break;
      case StreamStep::Ended:
        if (const ReplyStop stop = Advance(); stop != ReplyStop::None) return {stop, offset};
        break;
      case StreamStep::NotAStream:
        chain_.End();  // the entry keeps its sink: its stream may come in the next reply
        return {ReplyStop::NotAStream, offset};
      case StreamStep::Broken:
        Drop();
        return {ReplyStop::Broken, offset};
      case StreamStep::WriteFailed:
        Drop();
        return {ReplyStop::WriteFailed, offset};
      case StreamStep::PastSize:
        Drop();
        return {ReplyStop::PastSize, offset};
      case StreamStep::TooLarge:
        Drop();
        return {ReplyStop::TooLarge, offset};
    }
  }
  return {ReplyStop::None, length};
}

void ReplyReader::StandAt(size_t index, StreamSink* sink) {
  chain_.End();
  current_ = index;
  sink_ = sink;
}

// The current entry must lie before end_, since Begin indexes the list with it.
bool ReplyReader::Restart() {
  Drop();
  sink_ = observer_.StreamStarted(current_);
  return sink_ != nullptr && Begin();
}

void ReplyReader::Drop() {
  chain_.End();
  sink_ = nullptr;
}

uint64_t ReplyReader::ConsumedInStream() const { return chain_.Started() ? chain_.Consumed() : 0; }

// Needs a sink, which it dereferences. On failure it drops that sink, so a later Read asks the
// observer for a new one.
bool ReplyReader::Begin() {
  const File& entry = files_[current_];
  if (chain_.Start(bounds_.Of(entry), *sink_, bounds_.DecodedOf(entry))) return true;
  Drop();
  return false;
}

// The ended stream's entry is done; the next entry with a stream is opened at once, so that a
// target that cannot be written is found before its bytes arrive.
ReplyStop ReplyReader::Advance() {
  // Both are read before Drop, which ends the chain they come from.
  const Digest digest = chain_.StreamDigest();
  const uint64_t length = chain_.Consumed();
  Drop();
  if (!observer_.EntryDone(current_, digest, length)) return ReplyStop::Refused;
  // Entries of size 0 have no stream and are passed over without EntryDone; a negative size means
  // unsized and is not skipped.
  do {
    ++current_;
  } while (current_ != end_ && files_[current_].size == 0);
  if (current_ == end_) return ReplyStop::None;
  sink_ = observer_.StreamStarted(current_);
  if (!sink_) return ReplyStop::Refused;
  return Begin() ? ReplyStop::None : ReplyStop::OutOfMemory;
}
