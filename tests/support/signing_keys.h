#pragma once

// Ed25519 key pairs made for one test, in the PEM forms the openssl command writes: the private
// key as `genpkey` does, the public one as `pkey -pubout` does.
#include <memory>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdexcept>
#include <string>
#include <string_view>

class TestKeyPair {
 public:
  // "ED25519" by default; "RSA" or "EC" make keys of the algorithms a launcher must refuse.
  explicit TestKeyPair(const char* algorithm = "ED25519")
      : key_(MakeKey(algorithm), &EVP_PKEY_free) {
    if (!key_) throw std::runtime_error("key generation failed");
  }

  std::string PrivatePem() const {
    return Written([&](BIO* bio) {
      return PEM_write_bio_PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
  }
  std::string PublicPem() const {
    return Written([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key_.get()); });
  }

  // The 64 raw bytes of the detached signature over message.
  std::string Sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    size_t length = signature.size();
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
      throw std::runtime_error("signing failed");
    }
    return signature;
  }

 private:
  static EVP_PKEY* MakeKey(const char* algorithm) {
    const std::string name = algorithm;
    if (name == "RSA") return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048});
    if (name == "EC") return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    return EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm);
  }

  template <typename WriteFunction>
  static std::string Written(WriteFunction write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || write(bio.get()) != 1) throw std::runtime_error("PEM writing failed");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(size));
  }

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

inline std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    text += kDigits[static_cast<unsigned char>(c) >> 4];
    text += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return text;
}
