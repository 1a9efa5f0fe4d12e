#pragma once

// Bytes for tests of files that must not compress or repeat: a seeded stream, the same on
// every run, and a text's bytes as the span the file calls take.

#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <string>

inline std::string Noise(uint64_t seed, size_t size) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

inline std::span<const uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
