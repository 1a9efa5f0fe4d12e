#include "core/sha256_digest.h"

#include "toolkit/exception.h"

namespace {

[[noreturn]] void Unavailable() { throw Exception(u"SHA-256 is not available"); }

int LowerHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

Sha256Digest Sha256(std::span<const uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned size = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) ||
      size != kSha256Size) {
    Unavailable();
  }
  return digest;
}

Sha256Hasher::Sha256Hasher() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) Unavailable();
}

void Sha256Hasher::Add(std::span<const uint8_t> bytes) {
  if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) Unavailable();
}

Sha256Digest Sha256Hasher::Finish() {
  Sha256Digest digest{};
  unsigned size = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &size) != 1 || size != kSha256Size ||
      EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
    Unavailable();
  }
  return digest;
}

std::string Sha256Text(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * kSha256Size);
  for (const uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::optional<Sha256Digest> ParseSha256Text(std::string_view text) {
  if (text.size() != 2 * kSha256Size) return std::nullopt;
  Sha256Digest digest{};
  for (size_t i = 0; i < kSha256Size; ++i) {
    const int high = LowerHexValue(text[2 * i]), low = LowerHexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return digest;
}
