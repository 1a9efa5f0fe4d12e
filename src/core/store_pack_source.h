#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

// Where the bytes of a store pack come from: ranges of one file on the update server (or a
// CDN), fetched by whatever transfer the caller has. The store's client code sees only this.
class PackSource {
 public:
  virtual ~PackSource() = default;

  // Hands the bytes [offset, offset + length) of the pack to `receive` in order, in pieces of
  // any size, and returns empty once the transfer ended, or else what failed. When `receive`
  // returns false the transfer is to stop at once; the result is then not looked at. A source
  // may hand fewer or more bytes than asked: the caller checks.
  virtual std::string FetchRange(uint64_t offset, uint64_t length,
                                 const std::function<bool(std::span<const uint8_t>)>& receive) = 0;
};
