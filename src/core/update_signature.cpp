#include "core/update_signature.h"

#include <cstring>
#include <openssl/bio.h>
#include <openssl/pem.h>

namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::optional<Signature> ReadSignatureFile(std::string_view bytes) {
  if (bytes.size() != kSignatureSize) return std::nullopt;
  Signature signature{};
  std::memcpy(signature.data(), bytes.data(), kSignatureSize);
  return signature;
}

std::optional<PublicKey> PublicKey::FromPem(std::string_view pem) {
  if (pem.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
  const std::unique_ptr<BIO, BioDeleter> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::nullopt;
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
  if (!key) return std::nullopt;
  if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    EVP_PKEY_free(key);
    return std::nullopt;
  }
  return PublicKey(key);
}

bool PublicKey::Verifies(std::string_view message, const Signature& signature) const {
  const std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> context(EVP_MD_CTX_new());
  // Ed25519 hashes the message itself: no digest is named, and the message goes in one piece.
  return context &&
         EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key_.get()) == 1 &&
         EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::string PublicKey::Fingerprint() const {
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key_.get(), &der);
  if (length <= 0) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  const bool hashed =
      EVP_Digest(der, static_cast<size_t>(length), digest, &size, EVP_sha256(), nullptr) == 1;
  OPENSSL_free(der);
  if (!hashed) return {};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text = "SHA256:";
  for (unsigned i = 0; i < size; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0xF];
  }
  return text;
}

ListTrust CheckListSignature(const PublicKey& key, std::string_view list,
                             const std::optional<std::string>& signature_file) {
  if (!signature_file) return ListTrust::SignatureMissing;
  const std::optional<Signature> signature = ReadSignatureFile(*signature_file);
  if (!signature) return ListTrust::SignatureMalformed;
  return key.Verifies(list, *signature) ? ListTrust::Trusted : ListTrust::SignatureWrong;
}

std::u16string ListTrustText(ListTrust trust) {
  static constexpr struct {
    ListTrust trust;
    const char16_t* text;
  } kTexts[] = {
      {ListTrust::Trusted, u"signature verified"},
      {ListTrust::SignatureMissing, u"no signature (files.xml.sig could not be fetched)"},
      {ListTrust::SignatureMalformed,
       u"the signature is malformed (files.xml.sig is not 64 bytes)"},
      {ListTrust::SignatureWrong,
       u"the signature does not match files.xml under the launcher's key"},
      {ListTrust::RolledBack,
       u"the signed list is older than the installed one (its newest timestamp is below "
       u"data.dat's)"},
      {ListTrust::LowerNumber,
       u"the signed list is older than the installed one (its number is below the one accepted "
       u"last)"},
      {ListTrust::NumberReused,
       u"the signed list has the number of the list accepted last but other content"},
      {ListTrust::NumberMissing,
       u"the signed list carries no number, but the list accepted last did"},
      {ListTrust::NumberMalformed, u"the signed list's number is not a decimal number"},
      {ListTrust::KeyUnreadable, u"the launcher's public key cannot be read"},
  };
  for (const auto& entry : kTexts) {
    if (entry.trust == trust) return entry.text;
  }
  return u"unknown";
}
