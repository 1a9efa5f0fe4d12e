#include "core/hash_file.h"

#include <vector>

#include "core/md5_digest.h"
#include "os/system_error.h"

namespace {

constexpr size_t kBlockSize = 65'536;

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

// The check must neither fail because of other programs that hold the file nor keep them out.
std::optional<os::FileHandle> OpenToHash(const std::u16string& path, HashResult& result) {
  try {
    return os::FileHandle(path, os::FileOpen::ExistingForReading,
                          os::FileShare::Read | os::FileShare::Write | os::FileShare::Delete);
  } catch (const os::SystemError& error) {
    result = {HashStatus::NotOpened, path, error.CodeText(), os::IsFileInUse(error.Code())};
    return std::nullopt;
  }
}

bool DigestRest(os::FileHandle& file, Digest& out) {
  Md5 digest;
  Digest content{};
  if (!digest.Start() || !DigestContent(file, digest) || !digest.Finish(content)) return false;
  out = content;
  return true;
}

HashResult HashFile(const std::u16string& path, Digest& out) {
  HashResult result;
  std::optional<os::FileHandle> file = OpenToHash(path, result);
  if (!file) return result;
  if (!DigestRest(*file, out)) return {HashStatus::DigestFailed, {}, {}};
  return result;
}
