/*
 * Replaces a file as a whole: the bytes go to a new staging file in the target's own folder, and
 * Commit closes it and renames it over the target, which keeps its old content until then. Staging
 * names join a token drawn once per process, an optional serial and an attempt number. `staging_`
 * is set while there is a file to remove; once Commit or Discard empties it, the destructor does
 * nothing.
 */
#include "os/replacement_file.h"

#include <chrono>
#include <random>
#include <string>
#include <utility>

#include "os/system_error.h"

namespace os {
namespace {

std::u16string DrawToken() {
  std::random_device device;
  // The clock as well: a random_device that repeats itself still gives each start other names.
  const auto ticks =
      static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
  const uint32_t value =
      device() ^ static_cast<uint32_t>(ticks) ^ static_cast<uint32_t>(ticks >> 32);
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string token;
  // Takes four bits at a time from the top, so leading zeros stay and the token always has eight
  // digits: 0x2F gives "0000002f".
  for (int shift = 28; shift >= 0; shift -= 4) token += kDigits[(value >> shift) & 0xF];
  return token;
}

size_t NameStart(std::u16string_view path) {
  const size_t separator = path.find_last_of(u"\\/");
  return separator == std::u16string_view::npos ? 0 : separator + 1;
}

std::shared_ptr<const FolderHandle> FolderOf(const std::u16string& target) {
  try {
    return std::make_shared<const FolderHandle>(target.substr(0, NameStart(target)));
  } catch (const SystemError& error) {
    throw SystemError(target, error.Code());
  }
}

}  // namespace

const std::u16string& StagingToken() {
  static const std::u16string token = DrawToken();
  return token;
}

std::u16string StagingName(std::u16string_view token, int attempt) {
  std::u16string name = kStagingPrefix;
  name += token;
  // The first attempt has no suffix, attempt 2 adds "-2". The number is a single character, so it
  // stays a digit only up to attempt 9.
  if (attempt > 0) {
    name += u'-';
    name += static_cast<char16_t>(u'0' + attempt);
  }
  return name + u".tmp";
}

std::u16string NumberedStagingPrefix(std::u16string_view token) {
  return kStagingPrefix + std::u16string(token) + u".p";
}

std::u16string NumberedStagingName(std::u16string_view token, uint64_t serial, int attempt) {
  std::u16string name = NumberedStagingPrefix(token);
  for (const char c : std::to_string(serial)) name += static_cast<char16_t>(c);
  if (attempt > 0) {
    name += u'-';
    name += static_cast<char16_t>(u'0' + attempt);
  }
  return name + u".tmp";
}

// MadeNew reads `folder_`, `target_` and `serial_` and sets `staging_`, so the class must declare
// all four before `file_`: members are initialised in order of declaration.
ReplacementFile::ReplacementFile(std::shared_ptr<const FolderHandle> folder, std::u16string name,
                                 std::u16string target, uint64_t serial)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      target_(std::move(target)),
      serial_(serial),
      file_(MadeNew()) {}

ReplacementFile::ReplacementFile(std::shared_ptr<const FolderHandle> folder, std::u16string name,
                                 std::u16string target)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      target_(std::move(target)),
      file_(MadeNew()) {}

// `target` is copied, not moved: the other two arguments read it too, and the order in which
// arguments are evaluated is not fixed.
ReplacementFile::ReplacementFile(std::u16string target)
    : ReplacementFile(FolderOf(target), target.substr(NameStart(target)), target) {}

ReplacementFile::~ReplacementFile() { Discard(); }

// A name already taken is left as it is (a killed run's file goes through the staging record)
// and the next is tried; any other failure is the target's.
FileHandle ReplacementFile::MadeNew() {
  for (int attempt = 0;; ++attempt) {
    staging_ = StagingNameOf(attempt);
    try {
      return folder_->CreateNewFile(staging_, target_);
    } catch (const SystemError& error) {
      // A taken name on the last attempt is thrown on as well. `staging_` is emptied first, as no
      // file was made under it.
      if (error.Code() != kNameTaken || attempt + 1 == kStagingAttempts) {
        staging_.clear();
        throw;
      }
    }
  }
}

std::u16string ReplacementFile::StagingNameOf(int attempt) const {
  return serial_ ? NumberedStagingName(StagingToken(), *serial_, attempt)
                 : StagingName(StagingToken(), attempt);
}

void ReplacementFile::Write(std::span<const uint8_t> bytes) { file_.Write(bytes); }

// Closing early leaves Commit only the rename. `staging_` stays set, so the file is still removed
// if Commit never comes.
void ReplacementFile::CloseFile() {
  if (!open_) return;
  try {
    file_.Close();
    open_ = false;
  } catch (const SystemError&) {
    Discard();
    throw;
  }
}

void ReplacementFile::Commit() {
  try {
    // Closed before the rename, so that an error reported only at closing is thrown while the old
    // target still stands.
    if (open_) file_.Close();
    open_ = false;
    folder_->RenameReplacing(staging_, name_, target_);
  } catch (const SystemError&) {
    Discard();
    throw;
  }
  staging_.clear();
}

void ReplacementFile::Discard() noexcept {
  if (staging_.empty()) return;
  if (open_) {
    try {
      file_.Close();
    } catch (const SystemError&) {
      // The file is removed below all the same.
    }
    open_ = false;
  }
  folder_->RemoveFileQuietly(staging_);  // or a later run removes it
  staging_.clear();
}

void ReplaceWholeFile(std::shared_ptr<const FolderHandle> folder, std::u16string name,
                      std::u16string target, std::string_view bytes) {
  // When Write throws, the destructor of `file` removes the staging file and the target keeps its
  // old content.
  ReplacementFile file(std::move(folder), std::move(name), std::move(target));
  file.Write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  file.Commit();
}

}  // namespace os
