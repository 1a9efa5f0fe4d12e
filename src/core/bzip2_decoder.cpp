#include "core/bzip2_decoder.h"

#include <algorithm>
#include <bzlib.h>
#include <climits>

struct Bzip2Decoder::Stream {
  bz_stream state{};
};

Bzip2Decoder::Bzip2Decoder() : stream_(std::make_unique<Stream>()) {}

Bzip2Decoder::~Bzip2Decoder() { End(); }

bool Bzip2Decoder::Start() {
  End();
  stream_->state = bz_stream{};
  started_ = BZ2_bzDecompressInit(&stream_->state, 0, 0) == BZ_OK;
  consumed_in_stream_ = 0;
  return started_;
}

void Bzip2Decoder::End() {
  if (started_) BZ2_bzDecompressEnd(&stream_->state);
  started_ = false;
}

int Bzip2Decoder::Decode(const char* input, size_t input_length, char* output, size_t output_length,
                         size_t& consumed, size_t& produced) {
  consumed = produced = 0;
  if (!started_) return BZ_PARAM_ERROR;
  // The library counts in unsigned int; a chunk never comes near that, but stay inside it.
  const auto in = static_cast<unsigned>(std::min<size_t>(input_length, UINT_MAX));
  const auto out = static_cast<unsigned>(std::min<size_t>(output_length, UINT_MAX));
  bz_stream& state = stream_->state;
  state.next_in = const_cast<char*>(input);
  state.avail_in = in;
  state.next_out = output;
  state.avail_out = out;
  const int result = BZ2_bzDecompress(&state);
  consumed = in - state.avail_in;
  produced = out - state.avail_out;
  consumed_in_stream_ += consumed;
  return result;
}
