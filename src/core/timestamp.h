#pragma once

#include <bit>
#include <cstdint>

// The 8-byte timestamp of a manifest entry and of data.dat. The manifest writes it as a 64-bit
// hexadecimal pattern; every comparison reads that pattern as an IEEE-754 double, as the
// program that writes the manifests does. For patterns 0 to 0x7FEFFFFFFFFFFFFF this orders as
// the integers do; a NaN pattern compares false with everything; 0x8000000000000000 (minus
// zero) equals zero. Subnormal patterns keep their order: this code must not be built with
// flags that flush denormals to zero (-ffast-math and the like).
class Timestamp {
 public:
  constexpr Timestamp() = default;
  constexpr explicit Timestamp(uint64_t bits) : bits_(bits) {}

  constexpr uint64_t Bits() const { return bits_; }
  constexpr double AsDouble() const { return std::bit_cast<double>(bits_); }
  constexpr bool IsZero() const { return AsDouble() == 0.0; }
  // False for the infinities and the NaNs (every exponent bit set): an infinity would be newer
  // than every later timestamp, a NaN neither newer nor older than any.
  constexpr bool IsFinite() const {
    constexpr uint64_t kExponent = 0x7FF0000000000000;
    return (bits_ & kExponent) != kExponent;
  }

  // Finite and not past the year 3000 in the publisher's unit (seconds since 1970; a day count
  // lies far below): anything later would, as the newest installed timestamp, hide every
  // genuine update that follows.
  constexpr bool IsPlausible() const { return IsFinite() && AsDouble() <= kLatestPlausible; }
  static constexpr double kLatestPlausible = 32'535'216'000.0;  // 3001-01-01 00:00 UTC

  friend constexpr bool operator<(Timestamp a, Timestamp b) { return a.AsDouble() < b.AsDouble(); }
  friend constexpr bool operator>(Timestamp a, Timestamp b) { return a.AsDouble() > b.AsDouble(); }
  friend constexpr bool operator==(Timestamp a, Timestamp b) {
    return a.AsDouble() == b.AsDouble();
  }

 private:
  uint64_t bits_ = 0;
};
