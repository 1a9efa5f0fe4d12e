// files.xml.sig and files.xml come from the update server, which an attacker may control; the
// public key comes from the executable, which anyone can edit. Any bytes are either read or
// refused, and no signature but the key's own over the exact list is ever trusted: the input
// signs nothing, so a trusted verdict is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/update_signature.h"

namespace {

constexpr char kPublisherKey[] =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAPC+zR3Q0khSnrQSMYKyW9X/enYallmHeq0oiqMwwmTM=\n"
    "-----END PUBLIC KEY-----\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::optional<PublicKey> key = PublicKey::FromPem(kPublisherKey);
  if (!key) std::abort();
  const std::string input(reinterpret_cast<const char*>(data), size);  // exact size for ASan
  // The first byte tells how much of the rest is the signature file; the remainder is the list.
  const size_t signature_length = size == 0 ? 0 : std::min<size_t>(data[0], size - 1);
  const std::string signature_file = input.substr(size == 0 ? 0 : 1, signature_length);
  const std::string list = input.substr(std::min(size, 1 + signature_length));
  if (CheckListSignature(*key, list, signature_file) == ListTrust::Trusted) std::abort();
  ReadSignatureFile(input);
  if (const std::optional<PublicKey> other = PublicKey::FromPem(input)) other->Fingerprint();
  return 0;
}
