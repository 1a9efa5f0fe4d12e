#pragma once

#include <array>
#include <cstdint>
#include <span>

// The SHA-1 digest (FIPS 180-4) of a byte range, from OpenSSL's EVP interface.
constexpr size_t kSha1Size = 20;
using Sha1Digest = std::array<uint8_t, kSha1Size>;

Sha1Digest Sha1(std::span<const uint8_t> bytes);
