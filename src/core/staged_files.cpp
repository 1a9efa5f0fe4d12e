#include "core/staged_files.h"

#include <set>

#include "core/launcher_folder.h"
#include "core/path_rules.h"
#include "os/file.h"
#include "os/replacement_file.h"
#include "os/system_error.h"
#include "os/unicode.h"

namespace {

constexpr char16_t kRecordName[] = u"~download.list";
constexpr char16_t kRecordStagingSuffix[] = u".tmp";
constexpr char16_t kCollisionSuffix[] = u".tmp";

size_t NameStart(std::u16string_view path) {
  const size_t separator = path.find_last_of(u"\\/");
  return separator == std::u16string_view::npos ? 0 : separator + 1;
}

bool IsStagingName(std::u16string_view name) {
  const std::u16string_view staging = kStagingName;
  return name == staging || name == std::u16string(staging) + kCollisionSuffix;
}

std::u16string RecordPath() { return LauncherFolder() + kRecordName; }

}  // namespace

std::u16string StagingPathFor(std::u16string_view target) {
  const size_t name = NameStart(target);
  std::u16string staging(target.substr(0, name));
  staging += kStagingName;
  if (target.substr(name) == kStagingName) staging += kCollisionSuffix;
  return staging;
}

// An entry's staging file lies in its folder, named by the target only when the target takes the
// staging name (a launcher-named entry's ".new" target is in the same folder): one path per
// folder, and entries come folder by folder, so most are passed over without a new string.
StagingRecord::StagingRecord(const std::vector<File>& work_list) {
  std::set<std::u16string> staging;
  std::u16string_view previous_folder;
  bool first = true;
  for (const File& entry : work_list) {
    if (entry.IsEndMarker()) continue;
    const std::u16string_view path = entry.path;
    const std::u16string_view folder = path.substr(0, NameStart(path));
    const bool staging_name = path.substr(folder.size()) == kStagingName;
    if (!first && folder == previous_folder && !staging_name) continue;
    first = false;
    previous_folder = folder;
    staging.insert(StagingPathFor(path));
  }
  std::string text;
  for (const std::u16string& path : staging) {
    text += os::Utf16ToUtf8(path);
    text += '\0';  // no path holds one
  }
  try {
    os::ReplacementFile record(RecordPath(), RecordPath() + kRecordStagingSuffix);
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
  std::string text;
  try {
    text = os::ReadWholeFile(record);
  } catch (const os::SystemError&) {
    return;
  }
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    const std::u16string path = os::Utf8ToUtf16(std::string_view(text).substr(start, end - start));
    start = end + 1;
    if (!IsConfinedPath(path) || !IsStagingName(std::u16string_view(path).substr(NameStart(path))))
      continue;
    if (FirstLinkedFolder(u"", path)) continue;
    const os::PathKind kind = os::KindOfPath(path);
    if (kind == os::PathKind::File || kind == os::PathKind::Link) os::RemoveFileQuietly(path);
  }
  os::RemoveFileQuietly(record);
}

std::optional<std::u16string> FirstLinkedFolder(std::u16string_view root,
                                                std::u16string_view relative_path) {
  for (size_t at = relative_path.find_first_of(u"\\/"); at != std::u16string_view::npos;
       at = relative_path.find_first_of(u"\\/", at + 1)) {
    std::u16string folder(root);
    folder += relative_path.substr(0, at);
    if (os::KindOfPath(folder) == os::PathKind::Link) return folder;
  }
  return std::nullopt;
}
