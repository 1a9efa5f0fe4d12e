#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "os/file.h"
#include "os/folder_handle.h"

namespace os {

// Every temporary name a replacement uses begins with this: no file of the game may (the
// manifest's paths are refused in it), so a staging file never meets a game file.
inline constexpr char16_t kStagingPrefix[] = u"~download.";
// How many staging names a replacement tries before it gives up: a name is taken only by
// something a killed run or somebody else left there.
inline constexpr int kStagingAttempts = 4;

// The random part of this process's staging names: 8 lowercase hexadecimal digits, drawn once.
const std::u16string& StagingToken();
// The staging name of an attempt (0 to kStagingAttempts - 1) under a token:
// "~download.TOKEN.tmp", then "~download.TOKEN-1.tmp" and so on.
std::u16string StagingName(std::u16string_view token, int attempt);
// The staging name of a numbered staging file, for deliveries that hold many at once:
// "~download.TOKEN.pSERIAL.tmp", then "~download.TOKEN.pSERIAL-1.tmp" and so on. A later start
// finds them by the prefix alone (kNumberedStagingMark).
std::u16string NumberedStagingName(std::u16string_view token, uint64_t serial, int attempt);
// What every numbered staging name of a token begins with: "~download.TOKEN.p".
std::u16string NumberedStagingPrefix(std::u16string_view token);

// A file written under a staging name in its target's folder and put in the target's place in
// one step once it is complete: until Commit, whoever opens the target finds the previous file
// exactly as it was. The staging file is made new (never through a link; a name taken is
// passed for the next), in an open folder, so that the folder's path changing meanwhile cannot
// move it elsewhere; the move replaces a link at the target instead of writing through it.
// Destroyed without Commit, it removes its staging file.
class ReplacementFile {
 public:
  // `name` in the open folder; `target` is the path the player knows it by, which every
  // SystemError names.
  ReplacementFile(std::shared_ptr<const FolderHandle> folder, std::u16string name,
                  std::u16string target);
  // The same under a numbered staging name (NumberedStagingName with this serial).
  ReplacementFile(std::shared_ptr<const FolderHandle> folder, std::u16string name,
                  std::u16string target, uint64_t serial);
  // The file at `target`, in its folder as that path names it (a link there followed): for
  // the launcher's own files, in a folder it does not take from the game's list.
  explicit ReplacementFile(std::u16string target);
  ~ReplacementFile();
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Writes every byte or throws.
  void Write(std::span<const uint8_t> bytes);
  // Closes the file, which stays under its staging name until Commit moves it: a delivery that
  // holds many finished files keeps no handle open for them.
  void CloseFile();
  // Closes the file and moves it over the target; when either step fails, the staging file is
  // removed before the throw.
  void Commit();

  const std::u16string& Target() const { return target_; }

 private:
  FileHandle MadeNew();
  std::u16string StagingNameOf(int attempt) const;
  void Discard() noexcept;

  std::shared_ptr<const FolderHandle> folder_;
  std::u16string name_;
  std::u16string target_;
  std::optional<uint64_t> serial_;  // of a numbered staging name
  std::u16string staging_;          // the staging file's name in the folder; empty once gone
  FileHandle file_;
  bool open_ = true;
};

// Makes the file `name` in the folder, or empties it, with these bytes, as a ReplacementFile.
void ReplaceWholeFile(std::shared_ptr<const FolderHandle> folder, std::u16string name,
                      std::u16string target, std::string_view bytes);

}  // namespace os
