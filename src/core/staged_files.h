#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_entry.h"

// Delivery decodes each file into a staging file beside its target (os::ReplacementFile, a name
// of the reserved "~download." namespace) and moves it over the target only once its digest
// matched: a killed, cut or refused delivery leaves every target as it was. A delivery on one
// connection has at most one staging file at a time, one on several connections one per finished
// file not yet installed (numbered names); those a killed run left behind are found through the
// staging record, which names this process's staging token and the folders a delivery may stage
// files in.

// The record's name in the launcher folder.
inline constexpr char16_t kStagingRecordName[] = u"~download.list";
// A record is never read past this many bytes, nor past this many folders: a record names each
// folder of the client once, so a planted record of any size costs a later start no more than a
// real one of a large client.
inline constexpr size_t kStagingRecordLimit = 4 << 20;
inline constexpr size_t kStagingRecordFolders = 65'536;

// The staging record of one delivery: written (into the launcher folder) when it is made, with
// the folder of every entry of the work list, and removed when it is destroyed, after the
// delivery removed or moved its staging files. A record that cannot be written is passed over:
// it only helps a later run clean up after a kill.
class StagingRecord {
 public:
  explicit StagingRecord(const std::vector<File>& work_list);
  ~StagingRecord();
  StagingRecord(const StagingRecord&) = delete;
  StagingRecord& operator=(const StagingRecord&) = delete;

 private:
  bool written_ = false;
};

// The record's content: the token, then each folder, every item ended by a zero character.
std::string StagingRecordText(std::u16string_view token,
                              const std::vector<std::u16string>& folders);
// Reads a record back into its token and folders; empty for a text of any other form.
struct StagingRecordContent {
  std::u16string token;
  std::vector<std::u16string> folders;
};
std::optional<StagingRecordContent> ParseStagingRecord(std::string_view text);

// Removes the staging files a killed delivery left, as its staging record names them, and then
// the record. Only staging names are removed, in folders inside the game folder reached without
// a link.
void RemoveInterruptedDownloads();

// The folder part of a path: everything up to its last "\" or "/" (without it); empty for a
// name alone.
std::u16string_view FolderPart(std::u16string_view path);
// The name after the folder part.
std::u16string_view NamePart(std::u16string_view path);
