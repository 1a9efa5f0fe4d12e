// The multi-buffer MD5 hashes what local files hold: for any messages, cut into any pieces,
// every lane set the processor offers gives OpenSSL's digests.
//
// The input: its first byte chooses how the messages are cut into pieces; then messages, each a
// 16-bit little-endian length (at most 4,095 is used) and its bytes, the last one cut short by
// the input's end.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/md5_lanes.h"
#include "support/lane_hashing.h"

namespace {

std::vector<std::string> Messages(const uint8_t* data, size_t size) {
  std::vector<std::string> messages;
  size_t at = 1;
  while (at + 2 <= size) {
    const size_t length = (data[at] | static_cast<size_t>(data[at + 1]) << 8) % 4096;
    at += 2;
    const size_t taken = std::min(length, size - at);
    messages.emplace_back(reinterpret_cast<const char*>(data + at), taken);
    at += taken;
  }
  return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<std::string> messages = Messages(data, size);
  std::vector<Digest> expected;
  for (const std::string& message : messages) expected.push_back(OpenSslMd5(message));
  const unsigned cut = data[0];
  for (Md5LaneSet set : OfferedMd5LaneSets()) {
    // cut 0: whole messages; otherwise pieces of lengths that step through 1 to 255.
    size_t piece = 0;
    const auto piece_length = [&](size_t left) {
      piece = (piece + cut) % 256;
      return cut == 0 ? left : std::min(left, 1 + piece);
    };
    if (HashSideBySide(set, messages, piece_length) != expected) __builtin_trap();
  }
  return 0;
}
