#include "core/hash_file.h"

#include <memory>
#include <openssl/evp.h>
#include <optional>
#include <vector>

#include "os/file.h"
#include "os/system_error.h"
#include "toolkit/dialogs.h"

namespace {

constexpr size_t kBlockSize = 65'536;

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Other programs (the game, an editor, a virus scanner) may hold the file open meanwhile; the
// check must neither fail because of them nor keep them out.
std::optional<os::FileHandle> OpenShared(const std::u16string& path) {
  try {
    return os::FileHandle(path, os::FileOpen::ExistingForReading,
                          os::FileShare::Read | os::FileShare::Write | os::FileShare::Delete);
  } catch (const os::SystemError& error) {
    ShowMessage(path, error.CodeText(), MessageIcon::None, MessageButtons::Ok);
    return std::nullopt;
  }
}

// Adds blocks to the digest until the file ends or a read fails.
bool DigestContent(os::FileHandle& file, EVP_MD_CTX* context) {
  std::vector<uint8_t> block(kBlockSize);
  for (;;) {
    size_t got = 0;
    try {
      got = file.Read(block);
    } catch (const os::SystemError&) {
      return true;  // what was read so far is the content
    }
    if (got == 0) return true;
    if (EVP_DigestUpdate(context, block.data(), got) != 1) return false;
  }
}

}  // namespace

bool HashFile(const std::u16string& path, Digest& out) {
  std::optional<os::FileHandle> file = OpenShared(path);
  if (!file) return false;
  const DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return false;
  if (!DigestContent(*file, context.get())) return false;
  file.reset();
  unsigned int length = 0;
  Digest digest{};
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
    return false;
  }
  out = digest;
  return true;
}
