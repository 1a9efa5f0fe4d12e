#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace os {

enum class FileOpen {
  CreateTruncate,      // read and write; made when missing, emptied when present
  ExistingForReading,  // read only; fails when missing
  // Read and write; made new, and fails when anything stands at the path, a link included (a
  // link is never followed to make a file somewhere else).
  CreateNew,
};

// What other openers of the same file may do meanwhile (Windows sharing modes; POSIX has no
// such locks and ignores them).
enum class FileShare : unsigned { None = 0, Read = 1, Write = 2, Delete = 4 };

constexpr FileShare operator|(FileShare a, FileShare b) {
  return static_cast<FileShare>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool Has(FileShare set, FileShare flag) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(flag)) != 0;
}

// One open file on disk. Paths use "\" or "/" as separator on every platform. Every failing
// call throws SystemError naming the path.
class FileHandle {
 public:
  FileHandle(std::u16string path, FileOpen mode, FileShare share);
  // Takes over a handle that is already open (HANDLE on Windows, descriptor elsewhere).
  static FileHandle Adopt(std::u16string path, intptr_t native);
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Reads until the buffer is full or the file ends; returns the number of bytes read.
  size_t Read(std::span<uint8_t> buffer);
  // Reads from the offset until the buffer is full or the file ends; returns the number of bytes
  // read. Where a later Read continues is not defined.
  size_t ReadAt(uint64_t offset, std::span<uint8_t> buffer);
  // Writes every byte or throws.
  void Write(std::span<const uint8_t> bytes);
  uint64_t Size() const;
  // Closes now, reporting a failure that the destructor would have to ignore.
  void Close();

  const std::u16string& Path() const { return path_; }

 private:
  FileHandle(std::u16string path, intptr_t native) : path_(std::move(path)), native_(native) {}
  void CloseQuietly() noexcept;

  std::u16string path_;
  intptr_t native_;  // HANDLE on Windows, descriptor elsewhere; -1 when closed
};

// True when the path names an existing file (not a folder, and on POSIX not a pipe, socket or
// device either); a link counts as its target.
bool FileExists(const std::u16string& path);

// True when the path names an existing folder.
bool FolderExists(const std::u16string& path);

// What stands at a path, the last component not followed when it is a link.
enum class PathKind {
  Missing,
  File,
  Folder,
  // A symbolic link, a junction or a mount point (on Windows any reparse point that stands for
  // another name; on POSIX a symbolic link).
  Link,
  Other,  // a device, a pipe or a socket
};
PathKind KindOfPath(const std::u16string& path);

// The error code of a refused link (ELOOP; on Windows ERROR_STOPPED_ON_SYMLINK, 681), for the
// SystemError of a path whose folder turned out to be a link that is not followed.
extern const uint32_t kLinkRefused;

// Whether a failed write's error code means the volume has no room left.
bool IsDiskFull(uint32_t code);

// Whether a failed open's error code means that a running program holds the file: on Windows a
// sharing or lock violation (a file opened without sharing, or locked); on POSIX, which has
// neither, the file of a running program (ETXTBSY).
bool IsFileInUse(uint32_t code);
// Whether a move over a file failed because a program holds it: a file in use, or on Windows
// the access denied that a running program's own file gives.
bool IsHeldByAProgram(uint32_t code);

// Whether an existing file could be written and replaced now, without changing it: throws
// SystemError naming the path when another program holds it (on Windows: opened without
// sharing write or delete access) or it may not be written. A missing file or a link passes:
// either is replaced, not written into.
void ProbeReplaceable(const std::u16string& path);
// Creates one folder (its parent must exist). Throws SystemError naming the path, also when
// something already stands there.
void CreateFolder(const std::u16string& path);

// Gives the file `from` the name `to` in one step, replacing a file already there: whoever
// opens `to` finds the old file or the new one whole, never a part. Both lie in one folder
// (or at least on one volume). Throws SystemError naming `to`.
void RenameReplacing(const std::u16string& from, const std::u16string& to);

// Removes a file. Throws SystemError naming the path, also when it is missing.
void RemoveFile(const std::u16string& path);
// Removes a file if it can, for clean-up that has nothing to report: a file already gone, or
// one that stays for a later run.
void RemoveFileQuietly(const std::u16string& path) noexcept;

// Whole small files: the content of an existing file, and a file made or emptied and then
// filled with the bytes. Other openers may read meanwhile.
std::string ReadWholeFile(const std::u16string& path);
void WriteWholeFile(const std::u16string& path, std::string_view bytes);

}  // namespace os
