#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "toolkit/stream.h"

// A growable stream in memory that owns its bytes.
class TMemoryStream final : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  size_t Read(std::span<uint8_t> buffer) override;
  void Write(std::span<const uint8_t> bytes) override;
  uint64_t Position() const override { return position_; }
  void Seek(uint64_t position) override { position_ = position; }
  uint64_t Size() const override { return bytes_.size(); }

  // Grows with zero bytes or cuts; the position stays where it was.
  void SetSize(size_t size) { bytes_.resize(size); }
  void Clear();
  std::span<uint8_t> Memory() { return bytes_; }
  std::span<const uint8_t> Memory() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t position_ = 0;
};
