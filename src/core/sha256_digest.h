#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <openssl/evp.h>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// SHA-256 digests (FIPS 180-4) from OpenSSL's EVP interface: the names of the content store's
// chunks, packs and indexes.
constexpr size_t kSha256Size = 32;
using Sha256Digest = std::array<uint8_t, kSha256Size>;

// The digest of a byte range. Throws Exception when OpenSSL cannot compute it.
Sha256Digest Sha256(std::span<const uint8_t> bytes);

// A SHA-256 digest computed piece by piece. Throws Exception when OpenSSL fails.
class Sha256Hasher {
 public:
  Sha256Hasher();
  void Add(std::span<const uint8_t> bytes);
  // The digest of everything added; the hasher then starts again from nothing.
  Sha256Digest Finish();

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// 64 lower-case hexadecimal digits, as store files are named.
std::string Sha256Text(const Sha256Digest& digest);
// The digest of exactly 64 lower-case hexadecimal digits; empty for any other text (upper case
// too: a name has one spelling, so two spellings can never name one file).
std::optional<Sha256Digest> ParseSha256Text(std::string_view text);
