#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// One bzip2 decompression stream. Decoding when no stream is started answers BZ_PARAM_ERROR,
// as the library does for a stream that has ended: bytes after the last stream are an error.
// Results are the library's codes (BZ_OK, BZ_STREAM_END, BZ_DATA_ERROR_MAGIC, ...).
class Bzip2Decoder {
 public:
  Bzip2Decoder();
  ~Bzip2Decoder();
  Bzip2Decoder(const Bzip2Decoder&) = delete;
  Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

  // Begins a new stream (ending a started one first); false when the library could not.
  bool Start();
  void End();
  bool Started() const { return started_; }

  // Decodes from the input into output; returns the library's result code and tells how many
  // input bytes were used and how many output bytes were made.
  int Decode(const char* input, size_t input_length, char* output, size_t output_length,
             size_t& consumed, size_t& produced);
  // Compressed bytes the current stream has consumed since it began.
  uint64_t ConsumedInStream() const { return consumed_in_stream_; }

 private:
  struct Stream;  // the library's stream state, kept out of this header with its system headers
  std::unique_ptr<Stream> stream_;
  bool started_ = false;
  uint64_t consumed_in_stream_ = 0;
};
