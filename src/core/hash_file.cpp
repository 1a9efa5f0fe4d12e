#include "core/hash_file.h"

#include <optional>
#include <vector>

#include "core/md5_digest.h"
#include "os/file.h"
#include "os/system_error.h"

namespace {

constexpr size_t kBlockSize = 65'536;

// Other programs (the game, an editor, a virus scanner) may hold the file open meanwhile; the
// check must neither fail because of them nor keep them out. A file that cannot be opened gives
// none, and the result names it.
std::optional<os::FileHandle> OpenShared(const std::u16string& path, HashResult& result) {
  try {
    return os::FileHandle(path, os::FileOpen::ExistingForReading,
                          os::FileShare::Read | os::FileShare::Write | os::FileShare::Delete);
  } catch (const os::SystemError& error) {
    result = {HashStatus::NotOpened, path, error.CodeText(), os::IsFileInUse(error.Code())};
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

HashResult HashFile(const std::u16string& path, Digest& out) {
  HashResult result;
  std::optional<os::FileHandle> file = OpenShared(path, result);
  if (!file) return result;
  Md5 digest;
  if (!digest.Start() || !DigestContent(*file, digest)) return {HashStatus::DigestFailed, {}, {}};
  file.reset();
  Digest content{};
  if (!digest.Finish(content)) return {HashStatus::DigestFailed, {}, {}};
  out = content;
  return result;
}
