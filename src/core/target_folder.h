#pragma once

// Staging a delivered file in its target's folder, shared by a delivery on one connection and
// each request of a delivery on several: the folder, kept open, and the boxes of a target that
// cannot be staged.

#include <memory>
#include <string>
#include <string_view>

#include "core/builtin_texts.h"
#include "core/failure_cause.h"
#include "os/folder_handle.h"
#include "os/system_error.h"
#include "toolkit/message_box.h"

// The folder of the targets a delivery writes, opened from the game folder one name at a time,
// never through a link, and kept for the next target in the same folder: whatever becomes of its
// path meanwhile, the files staged and moved in it stay in it.
class TargetFolder {
 public:
  std::shared_ptr<const os::FolderHandle> Of(std::u16string_view target);

 private:
  std::u16string path_;
  std::shared_ptr<const os::FolderHandle> folder_;
};

// The box of a target whose staging file could not be opened. A folder of it that is a link now
// (it was none when the folders were made) is named: the file is written neither through it nor
// anywhere else. A file that a running program holds (os::IsFileInUse) shows, at the delivery's
// first target, the file-in-use text, since a running game is what usually holds it, and at a
// later one its path. Any other error shows the path and the system's text for the error: the
// player is not told to close the game when something else is wrong.
MessageBoxRequest TargetOpenFailureBox(const os::SystemError& error, bool first_target,
                                       const std::u16string& path,
                                       const std::u16string& file_in_use_text);

// The cause of a target that could not be opened: the file in use, when a running program holds
// it (the box of TargetOpenFailureBox says so or names it); else none.
FailureCause TargetOpenFailureCause(const os::SystemError& error, const std::u16string& path);

// The box of decoded bytes that could not be written to a staging file: a full disk in the
// window's language (disk_full; empty: the built-in English), any other error with the count
// of bytes it failed on.
MessageBoxRequest WriteFailureBox(const os::SystemError& error, size_t length,
                                  const BoxTexts& disk_full);

// The cause of a write that failed: a full disk, which needs at least the `length` bytes the
// write did not take; else none.
FailureCause WriteFailureCause(const os::SystemError& error, size_t length);
