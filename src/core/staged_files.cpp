#include "core/staged_files.h"

#include <set>

#include "core/launcher_folder.h"
#include "core/path_rules.h"
#include "os/file.h"
#include "os/folder_handle.h"
#include "os/replacement_file.h"
#include "os/system_error.h"
#include "os/unicode.h"

namespace {

constexpr size_t kTokenDigits = 8;
// A folder's listing is not read past this many numbered staging names: a delivery holds no
// more than a few batches' files staged at once.
constexpr size_t kNumberedStagingPerFolder = 1 << 20;

std::u16string RecordPath() { return LauncherFolder() + kStagingRecordName; }

bool IsToken(std::u16string_view text) {
  if (text.size() != kTokenDigits) return false;
  for (const char16_t c : text) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

// The record's prefix of at most kStagingRecordLimit bytes; empty when it cannot be read.
std::string ReadRecordPrefix(const std::u16string& record) {
  try {
    os::FileHandle file(record, os::FileOpen::ExistingForReading, os::FileShare::Read);
    std::string text(kStagingRecordLimit, '\0');
    text.resize(file.Read(std::span(reinterpret_cast<uint8_t*>(text.data()), text.size())));
    return text;
  } catch (const os::SystemError&) {
    return {};
  }
}

// Removes every staging name of the token from the folder, reached from the game folder without
// following a link; a folder that is missing, a file or a link is passed over.
void RemoveStagingFilesIn(const std::u16string& folder_path, std::u16string_view token) {
  try {
    const os::FolderHandle folder = os::OpenBeneath(u"", folder_path);
    for (int attempt = 0; attempt < os::kStagingAttempts; ++attempt) {
      folder.RemoveFileQuietly(os::StagingName(token, attempt));  // a file or a link, not a folder
    }
    // A delivery on several connections holds many staging files at once, numbered: they are
    // found by the listing.
    for (const std::u16string& name :
         folder.NamesStartingWith(os::NumberedStagingPrefix(token), kNumberedStagingPerFolder)) {
      if (name.ends_with(u".tmp")) folder.RemoveFileQuietly(name);
    }
  } catch (const os::SystemError&) {
    // Nothing of this run's there to remove.
  }
}

}  // namespace

std::u16string_view FolderPart(std::u16string_view path) {
  const size_t separator = path.find_last_of(u"\\/");
  return separator == std::u16string_view::npos ? std::u16string_view() : path.substr(0, separator);
}

std::u16string_view NamePart(std::u16string_view path) {
  const size_t separator = path.find_last_of(u"\\/");
  return separator == std::u16string_view::npos ? path : path.substr(separator + 1);
}

std::string StagingRecordText(std::u16string_view token,
                              const std::vector<std::u16string>& folders) {
  std::string text = os::Utf16ToUtf8(token);
  text += '\0';  // no path holds one
  for (const std::u16string& folder : folders) {
    text += os::Utf16ToUtf8(folder);
    text += '\0';
  }
  return text;
}

std::optional<StagingRecordContent> ParseStagingRecord(std::string_view text) {
  StagingRecordContent content;
  bool first = true;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\0', start);
    if (end == std::string_view::npos) break;  // an item cut off at the read limit
    const std::u16string item = os::Utf8ToUtf16(text.substr(start, end - start));
    start = end + 1;
    if (first) {
      if (!IsToken(item)) return std::nullopt;
      content.token = item;
      first = false;
    } else {
      content.folders.push_back(item);
    }
  }
  if (first) return std::nullopt;
  return content;
}

// One folder per distinct folder of the list; entries come folder by folder, so most are passed
// over without a new string.
StagingRecord::StagingRecord(const std::vector<File>& work_list) {
  std::set<std::u16string> folders;
  std::u16string_view previous;
  bool first = true;
  for (const File& entry : work_list) {
    if (entry.IsEndMarker()) continue;
    const std::u16string_view folder = FolderPart(entry.path);
    if (!first && folder == previous) continue;
    first = false;
    previous = folder;
    folders.emplace(folder);
  }
  try {
    os::ReplacementFile record(RecordPath());
    const std::string text =
        StagingRecordText(os::StagingToken(), std::vector(folders.begin(), folders.end()));
    record.Write(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    record.Commit();
    written_ = true;
  } catch (const os::SystemError&) {
    // Without a record only a kill leaves something behind.
  }
}

StagingRecord::~StagingRecord() {
  if (written_) os::RemoveFileQuietly(RecordPath());
}

void RemoveInterruptedDownloads() {
  const std::u16string record = RecordPath();
  if (os::KindOfPath(record) != os::PathKind::File) return;
  if (const std::optional<StagingRecordContent> content =
          ParseStagingRecord(ReadRecordPrefix(record))) {
    std::set<std::u16string> done;
    for (const std::u16string& folder : content->folders) {
      if (done.size() == kStagingRecordFolders) break;
      if (!folder.empty() && !IsConfinedPath(folder)) continue;
      if (done.insert(folder).second) RemoveStagingFilesIn(folder, content->token);
    }
  }
  os::RemoveFileQuietly(record);
}
