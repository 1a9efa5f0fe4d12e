#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <openssl/evp.h>
#include <optional>
#include <string>
#include <string_view>

// Signed update lists. The publisher signs the exact bytes of files.xml with its Ed25519
// private key and serves the detached signature beside it as files.xml.sig: the 64 raw bytes of
// the signature, as `openssl pkeyutl -sign -rawin` writes them. A launcher that carries the
// publisher's public key (a PEM file as `openssl pkey -pubout` writes it) trusts only a list
// whose signature that key verifies.

// The launcher carries the key as RCDATA resource 64834 (language neutral), the PEM file's bytes
// as forgebox stamped them; without it the launcher does not ask for signatures.
constexpr uint16_t kPublicKeyResource = 64834;

constexpr size_t kSignatureSize = 64;
using Signature = std::array<uint8_t, kSignatureSize>;

// The signature held by the bytes of a files.xml.sig: exactly 64 bytes, nothing before or after.
// Empty for anything else.
std::optional<Signature> ReadSignatureFile(std::string_view bytes);

// An Ed25519 public key.
class PublicKey {
 public:
  // The key of a PEM "PUBLIC KEY" text; empty when the text holds no key or a key of another
  // algorithm.
  static std::optional<PublicKey> FromPem(std::string_view pem);

  // Whether signature is this key's signature over exactly these bytes.
  bool Verifies(std::string_view message, const Signature& signature) const;
  // "SHA256:" and the lowercase hexadecimal SHA-256 of the key's DER form (SubjectPublicKeyInfo),
  // as `openssl pkey -pubin -outform DER | sha256sum` shows it.
  std::string Fingerprint() const;

 private:
  explicit PublicKey(EVP_PKEY* key) : key_(key, &EVP_PKEY_free) {}
  std::shared_ptr<EVP_PKEY> key_;
};

// What a check of a received list found; every value but Trusted refuses the list.
enum class ListTrust {
  Trusted,
  SignatureMissing,    // the server had no files.xml.sig (or answered with an error status)
  SignatureMalformed,  // files.xml.sig is not 64 bytes
  SignatureWrong,      // the key does not verify it over the received files.xml
  RolledBack,          // signed, but older than the list installed last: an old list replayed
  LowerNumber,         // signed, but its number is below the one of the list accepted last
  NumberReused,        // signed, with the number of the list accepted last but other content
  NumberMissing,       // signed without a number, after a numbered list was accepted
  NumberMalformed,     // signed, but its number is not a decimal number of 64 bits
  KeyUnreadable,       // the launcher's own key is not an Ed25519 PEM public key
};

ListTrust CheckListSignature(const PublicKey& key, std::string_view list,
                             const std::optional<std::string>& signature_file);

// What the support log says of a refusal: which check failed.
std::u16string ListTrustText(ListTrust trust);
