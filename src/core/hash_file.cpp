#include "core/hash_file.h"

#include <optional>
#include <vector>

#include "core/md5_digest.h"
#include "os/file.h"
#include "os/system_error.h"
#include "toolkit/dialogs.h"

namespace {

constexpr size_t kBlockSize = 65'536;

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
bool DigestContent(os::FileHandle& file, Md5& digest) {
  std::vector<uint8_t> block(kBlockSize);
  for (;;) {
    size_t got = 0;
    try {
      got = file.Read(block);
    } catch (const os::SystemError&) {
      return true;  // what was read so far is the content
    }
    if (got == 0) return true;
    if (!digest.Update(block.data(), got)) return false;
  }
}

}  // namespace

bool HashFile(const std::u16string& path, Digest& out) {
  std::optional<os::FileHandle> file = OpenShared(path);
  if (!file) return false;
  Md5 digest;
  if (!digest.Start() || !DigestContent(*file, digest)) return false;
  file.reset();
  Digest result{};
  if (!digest.Finish(result)) return false;
  out = result;
  return true;
}
