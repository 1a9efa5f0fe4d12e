#pragma once

#include <cstddef>
#include <memory>
#include <openssl/evp.h>

#include "core/hash_text.h"

// An MD5 digest computed piece by piece (OpenSSL's EVP interface). Start begins a new digest;
// Finish gives it and leaves the object ready for the next Start.
class Md5 {
 public:
  Md5();
  // Begins a digest; false when OpenSSL could not (out of memory).
  bool Start();
  bool Update(const void* data, size_t length);
  bool Finish(Digest& digest);

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};
