#include "toolkit/memory_stream.h"

#include <algorithm>

size_t TMemoryStream::Read(std::span<uint8_t> buffer) {
  if (position_ >= bytes_.size()) return 0;
  const size_t count = std::min<uint64_t>(buffer.size(), bytes_.size() - position_);
  std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(position_), count, buffer.begin());
  position_ += count;
  return count;
}

void TMemoryStream::Write(std::span<const uint8_t> bytes) {
  const uint64_t end = position_ + bytes.size();
  if (end > bytes_.size()) bytes_.resize(end);
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + static_cast<ptrdiff_t>(position_));
  position_ = end;
}

void TMemoryStream::Clear() {
  bytes_.clear();
  position_ = 0;
}
