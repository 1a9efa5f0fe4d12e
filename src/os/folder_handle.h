#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/file.h"

namespace os {

// An open folder that files are made in, renamed in and removed from by name. Whatever happens
// to the folder's path meanwhile (the folder moved away, a link put in its place), the calls
// act on the folder that was opened: a link swapped in cannot lead them anywhere else.
//
// Names are single components: no "\" or "/". Every failing call throws SystemError naming the
// `path` it is given, the path the player knows the object by.
class FolderHandle {
 public:
  // Opens the folder at `path` (an empty path: the current folder). A link there is followed:
  // the folder to start from is the one the caller trusts, wherever it lies.
  explicit FolderHandle(const std::u16string& path);
  ~FolderHandle();
  FolderHandle(FolderHandle&& other) noexcept;
  FolderHandle& operator=(FolderHandle&& other) noexcept;
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;

  // Opens the subfolder `name` without following a link: a symbolic link, a junction or another
  // reparse point that stands for another name throws SystemError(path, kLinkRefused); a missing
  // name or a file throws the system's own error.
  FolderHandle OpenChild(std::u16string_view name, const std::u16string& path) const;
  // Makes the subfolder `name`; throws also when anything stands there already.
  void CreateChild(std::u16string_view name, const std::u16string& path) const;
  // What stands at `name`, a link not followed.
  PathKind KindOf(std::u16string_view name) const;

  // Makes the file `name` new, for reading and writing, others may read it meanwhile. Fails when
  // anything stands at the name, a link included (never followed), with the system's "exists"
  // error (EEXIST, ERROR_FILE_EXISTS), which tells a caller that picks names to try another.
  FileHandle CreateNewFile(std::u16string_view name, const std::u16string& path) const;
  // Opens the existing file `name` for reading and writing (others may read it meanwhile), at its
  // start; a link there is refused (SystemError(path, kLinkRefused)), never followed.
  FileHandle OpenExistingFile(std::u16string_view name, const std::u16string& path) const;
  // ProbeReplaceable (os/file.h) of the file `name` in this folder.
  void ProbeReplaceable(std::u16string_view name, const std::u16string& path) const;
  // Gives the file `from` the name `to`, both in this folder, in one step, replacing a file or
  // link at `to` (a link itself, never its target).
  void RenameReplacing(std::u16string_view from, std::u16string_view to,
                       const std::u16string& path) const;
  // Removes the file (or link) `name` if it can; nothing to report otherwise.
  void RemoveFileQuietly(std::u16string_view name) const noexcept;
  // The names in the folder that begin with `prefix` (letter case as written; at most `limit`
  // of them); none when the folder cannot be listed.
  std::vector<std::u16string> NamesStartingWith(std::u16string_view prefix, size_t limit) const;

  // On Windows: the system's name of the folder, kept once asked for, as every rename in the
  // folder compares with it.
  struct KnownName;

 private:
  FolderHandle() = default;
  void CloseQuietly() noexcept;

  intptr_t native_ = -1;  // HANDLE on Windows, descriptor elsewhere; -1 when closed
  std::shared_ptr<KnownName> knownName_;
};

// The error code CreateNewFile throws when the name is taken.
extern const uint32_t kNameTaken;

// Opens the folder `relative` (components separated by "\" or "/"; empty: `root` itself) that
// lies beneath the folder `root` (a path ending with its separator, or empty for the current
// folder), one component at a time, never following a link: the first link on the way throws
// SystemError(its path, kLinkRefused), a missing folder the system's error naming its path.
FolderHandle OpenBeneath(const std::u16string& root, std::u16string_view relative);

}  // namespace os
