#include "core/stream_chain.h"

#include <algorithm>
#include <bzlib.h>

namespace {

constexpr size_t kOutputBuffer = 65'536;

}  // namespace

StreamChain::StreamChain() : output_(kOutputBuffer) {}

bool StreamChain::Start(uint64_t bound, StreamSink& sink, uint64_t decoded_bound) {
  sink_ = &sink;
  bound_ = bound;
  decodedBound_ = decoded_bound;
  decoded_ = 0;
  writeError_.reset();
  failedWriteLength_ = 0;
  bzResult_ = BZ_OK;
  return md5_.Start() && decoder_.Start();
}

void StreamChain::End() {
  decoder_.End();
  sink_ = nullptr;
}

size_t StreamChain::Room() const {
  const uint64_t consumed = decoder_.ConsumedInStream();
  return consumed >= bound_ ? 0
                            : static_cast<size_t>(std::min<uint64_t>(bound_ - consumed, SIZE_MAX));
}

StreamFeed StreamChain::Feed(const char* data, size_t length) {
  size_t offset = 0;
  for (;;) {
    const size_t offered = std::min(length - offset, Room());
    size_t consumed = 0;
    size_t produced = 0;
    bzResult_ =
        decoder_.Decode(data + offset, offered, output_.data(), output_.size(), consumed, produced);
    switch (bzResult_) {
      case BZ_OK:
        break;
      case BZ_STREAM_END:
        if (!Pass(output_.data(), produced)) return {StreamStep::WriteFailed, offset + consumed};
        md5_.Finish(digest_);
        return {StreamStep::Ended, offset + consumed};
      case BZ_DATA_ERROR_MAGIC:
        // The text begins where this stream had to: what the decoder read of it is part of it.
        return {StreamStep::NotAStream, offset};
      default:
        return {StreamStep::Broken, offset + consumed};
    }
    offset += consumed;
    if (!Pass(output_.data(), produced)) return {StreamStep::WriteFailed, offset};
    if (decoded_ > decodedBound_) return {StreamStep::TooLarge, offset};
    // A decoder that neither takes input nor makes output is done with what it was given; with
    // bytes left over, the stream would take more than its bound allows.
    if (consumed == 0 && produced == 0) {
      return {offset == length ? StreamStep::NeedsMore : StreamStep::PastSize, offset};
    }
  }
}

bool StreamChain::Pass(const char* bytes, size_t length) {
  if (length == 0) return true;
  decoded_ += length;
  md5_.Update(bytes, length);
  try {
    sink_->Write(std::span(reinterpret_cast<const uint8_t*>(bytes), length));
    return true;
  } catch (const os::SystemError& error) {
    writeError_ = error;
    failedWriteLength_ = length;
    return false;
  }
}
