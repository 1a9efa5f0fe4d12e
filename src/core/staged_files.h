#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_entry.h"

// Delivery decodes each file into a staging file beside its target and moves it over the target
// only once its digest matched: a killed, cut or refused delivery leaves every target as it was.
// At most one staging file exists at a time; one a killed run left behind is found through the
// staging record, which lists the staging files a delivery may make while it runs.

// The staging file's name in each folder.
inline constexpr char16_t kStagingName[] = u"~download.tmp";

// The staging file of a target: in the target's folder, named kStagingName, or that name
// followed by ".tmp" when the target itself has that name.
std::u16string StagingPathFor(std::u16string_view target);

// The staging record of one delivery: written (into the launcher folder) when it is made, with
// the staging files of every entry of the work list, and removed when it is destroyed, after the
// delivery removed or moved them. A record that cannot be written is passed over: it only
// helps a later run clean up after a kill.
class StagingRecord {
 public:
  explicit StagingRecord(const std::vector<File>& work_list);
  ~StagingRecord();
  StagingRecord(const StagingRecord&) = delete;
  StagingRecord& operator=(const StagingRecord&) = delete;

 private:
  bool written_ = false;
};

// Removes the staging files a killed delivery left, as its staging record lists them, and then
// the record. Only names that are staging files inside the game folder are removed, never
// through a linked folder.
void RemoveInterruptedDownloads();

// The first folder on the way from `root` to the file at `relative_path` (folders separated by
// "\" or "/"; the file itself not counted) that is a link, a junction or another reparse point;
// none when every existing folder is a real folder.
std::optional<std::u16string> FirstLinkedFolder(std::u16string_view root,
                                                std::u16string_view relative_path);
