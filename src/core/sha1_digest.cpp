#include "core/sha1_digest.h"

#include <openssl/evp.h>

#include "toolkit/exception.h"

Sha1Digest Sha1(std::span<const uint8_t> bytes) {
  Sha1Digest digest{};
  unsigned size = 0;
  // EVP_Digest creates, uses and frees its own context: no handle outlives the call.
  if (!EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha1(), nullptr) ||
      size != kSha1Size) {
    throw Exception(u"SHA-1 is not available");
  }
  return digest;
}
