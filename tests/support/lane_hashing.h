#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <openssl/evp.h>
#include <string>
#include <vector>

#include "core/md5_lanes.h"

inline bool Offered(Md5LaneSet set) {
  const std::vector<Md5LaneSet> offered = OfferedMd5LaneSets();
  return std::find(offered.begin(), offered.end(), set) != offered.end();
}

inline std::string LaneSetName(Md5LaneSet set) {
  switch (set) {
    case Md5LaneSet::Sse2:
      return "Sse2";
    case Md5LaneSet::Avx2:
      return "Avx2";
    case Md5LaneSet::Avx512:
      return "Avx512";
  }
  return "Unknown";
}

// OpenSSL's MD5 of a whole message: what the lanes must give.
inline Digest OpenSslMd5(const std::string& message) {
  Digest digest{};
  unsigned int length = 0;
  EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

// A lane of HashSideBySide: its message, how far it is fed, and its buffer.
struct BusyLane {
  bool active = false;
  size_t message = 0;
  size_t at = 0;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(4096);
};

// Hashes the messages in the lanes of `set` as a caller with many messages does: a free lane
// takes the next message, a lane that needs input gets the next piece of its message, so that
// lanes of unequal lengths end at different times and are refilled. pieceLength(left) gives
// the length of the next piece (at most `left`; 0 feeds an empty piece). Each lane's piece is
// copied into a buffer of its own that is overwritten before the next piece: lanes that read a
// piece after asking for the next give wrong digests. The digests come in the messages' order.
template <class PieceLength>
std::vector<Digest> HashSideBySide(Md5LaneSet set, const std::vector<std::string>& messages,
                                   PieceLength pieceLength) {
  Md5Lanes lanes(set);
  std::vector<BusyLane> busy(lanes.Count());
  std::vector<Digest> digests(messages.size());
  size_t next = 0;
  size_t done = 0;
  while (done < messages.size()) {
    for (size_t lane = 0; lane < lanes.Count(); ++lane) {
      BusyLane& it = busy[lane];
      if (lanes.HasDigest(lane)) {
        digests[it.message] = lanes.TakeDigest(lane);
        it.active = false;
        ++done;
      }
      if (!it.active && next < messages.size()) {
        it.active = true;
        it.message = next++;
        it.at = 0;
        lanes.Start(lane);
      }
      if (!it.active || !lanes.NeedsInput(lane)) continue;
      std::fill(it.buffer.begin(), it.buffer.end(), uint8_t{0xA5});
      const std::string& message = messages[it.message];
      if (it.at == message.size()) {
        lanes.End(lane);
        continue;
      }
      const size_t length = std::min(pieceLength(message.size() - it.at), it.buffer.size());
      std::copy_n(message.begin() + static_cast<std::ptrdiff_t>(it.at), length, it.buffer.begin());
      it.at += length;
      lanes.Feed(lane, {it.buffer.data(), length});
    }
    lanes.Run();
  }
  return digests;
}
