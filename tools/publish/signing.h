#pragma once

#include <filesystem>
#include <memory>
#include <openssl/evp.h>
#include <string>
#include <string_view>

namespace publish {

// The publisher's Ed25519 private key, read from a PEM file as `openssl genpkey -algorithm
// ed25519` writes it. The key's bytes never leave this object: errors name the file, never its
// content, and the file's text is wiped from memory once parsed.
class SigningKey {
 public:
  // Throws PublishError when the file cannot be read, holds no private key, holds one of another
  // algorithm, or is encrypted (the publisher asks for no passphrase).
  static SigningKey FromPemFile(const std::filesystem::path& file);

  // The detached signature over exactly these bytes: 64 raw bytes, the content of files.xml.sig.
  std::string Sign(std::string_view message) const;
  // The key's public half as a PEM "PUBLIC KEY" text, as `openssl pkey -pubout` writes it.
  std::string PublicPem() const;

 private:
  explicit SigningKey(EVP_PKEY* key) : key_(key, &EVP_PKEY_free) {}
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace publish
