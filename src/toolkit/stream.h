#pragma once

#include <cstdint>
#include <span>

// A byte stream with a position, as images load themselves from and save themselves to.
class TStream {
 public:
  virtual ~TStream() = default;
  // Reads up to buffer.size() bytes from the position on; returns how many it read (0 at the
  // end or beyond it).
  virtual size_t Read(std::span<uint8_t> buffer) = 0;
  // Writes every byte at the position, growing the stream as needed, or throws.
  virtual void Write(std::span<const uint8_t> bytes) = 0;
  virtual uint64_t Position() const = 0;
  // Any position is allowed; reading beyond the end reads nothing.
  virtual void Seek(uint64_t position) = 0;
  virtual uint64_t Size() const = 0;
};
