/*
 * Loads an Ed25519 private key from PEM text, signs byte strings with it and exports its public
 * half. FromPemFile reads the text into a SecretText, parses it through an in-memory BIO and hands
 * the key to a SigningKey, which Sign and PublicPem then only read. Failures to read, parse or use
 * the key become PublishErrors.
 */
#include "publish/signing.h"

#include <memory>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>

#include "os/file.h"
#include "publish/client_path.h"
#include "publish/publish_error.h"

namespace publish {
namespace {

// Asked for a passphrase: there is none to give, so an encrypted key fails to load at once
// instead of waiting at a terminal prompt.
int NoPassphrase(char*, int, int, void*) { return -1; }

// The file's text, wiped when it goes.
class SecretText {
 public:
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  // OPENSSL_cleanse, since a plain memset just before the memory is freed may be optimised away.
  ~SecretText() { OPENSSL_cleanse(text_.data(), text_.size()); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

SigningKey SigningKey::FromPemFile(const std::filesystem::path& file) {
  const std::string refusal = "the signing key " + Shown(file);
  std::string content;
  try {
    content = os::ReadWholeFile(file.u16string());
  } catch (const std::exception&) {
    throw PublishError(refusal + " cannot be read");
  }
  // Declared before the BIO, which reads this buffer in place without copying it: the text must
  // outlive the BIO, and is wiped on every way out, the throws below included.
  const SecretText pem(std::move(content));
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.Text().data(), static_cast<int>(pem.Text().size())), &BIO_free);
  EVP_PKEY* key =
      bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, &NoPassphrase, nullptr) : nullptr;
  if (!key) {
    throw PublishError(refusal +
                       " holds no unencrypted private key in PEM form (make one with "
                       "\"openssl genpkey -algorithm ed25519 -out private.pem\")");
  }
  if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
    // No owner holds the key until the SigningKey is built, so this refusal has to free it by
    // hand.
    EVP_PKEY_free(key);
    throw PublishError(refusal + " is not an Ed25519 key");
  }
  return SigningKey(key);
}

std::string SigningKey::Sign(std::string_view message) const {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  std::string signature(64, '\0');
  // Goes in as the room in the buffer and comes back as the bytes written; anything but 64 counts
  // as a failure.
  size_t length = signature.size();
  // Ed25519 hashes the message itself: no digest is named, and the message goes in one piece.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != signature.size()) {
    throw PublishError("signing files.xml failed");
  }
  return signature;
}

std::string SigningKey::PublicPem() const {
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  char* data = nullptr;
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key_.get()) != 1) {
    throw PublishError("writing the signing key's public half failed");
  }
  // `data` points into the BIO's own memory and has no terminating zero, so the text is copied out
  // by its size before the BIO is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace publish
