#include "os/replacement_file.h"

#include <utility>

#include "os/system_error.h"

namespace os {
namespace {

FileHandle MadeNew(const std::u16string& temporary) {
  return FileHandle(temporary, FileOpen::CreateNew, FileShare::Read);
}

// Whatever a killed run or another program left at the temporary name goes, and the file is
// made again; a link there is removed itself, as making the file new never follows one.
FileHandle MadeNewOverLeftovers(const std::u16string& temporary, const std::u16string& target) {
  try {
    return MadeNew(temporary);
  } catch (const SystemError& error) {
    if (KindOfPath(temporary) == PathKind::Missing) throw SystemError(target, error.Code());
  }
  RemoveFileQuietly(temporary);
  try {
    return MadeNew(temporary);
  } catch (const SystemError& error) {
    throw SystemError(target, error.Code());
  }
}

}  // namespace

ReplacementFile::ReplacementFile(std::u16string target, std::u16string temporary)
    : target_(std::move(target)),
      temporary_(std::move(temporary)),
      file_(MadeNewOverLeftovers(temporary_, target_)) {}

ReplacementFile::~ReplacementFile() { Discard(); }

void ReplacementFile::Write(std::span<const uint8_t> bytes) {
  try {
    file_.Write(bytes);
  } catch (const SystemError& error) {
    throw SystemError(target_, error.Code());
  }
}

void ReplacementFile::Commit() {
  try {
    file_.Close();
    open_ = false;
    RenameReplacing(temporary_, target_);
  } catch (const SystemError& error) {
    Discard();
    throw SystemError(target_, error.Code());
  }
  temporary_.clear();
}

void ReplacementFile::Discard() noexcept {
  if (temporary_.empty()) return;
  if (open_) {
    try {
      file_.Close();
    } catch (const SystemError&) {
      // The file is removed below all the same.
    }
    open_ = false;
  }
  RemoveFileQuietly(temporary_);  // or a later run removes it
  temporary_.clear();
}

}  // namespace os
