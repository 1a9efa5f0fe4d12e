#include <windows.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "os/file.h"
#include "os/system_error.h"
#include "os/win32/wide.h"

namespace os {
namespace {

// ReadFile and WriteFile count in DWORD; larger spans go in pieces of this size.
constexpr size_t kMaxTransfer = 1u << 30;

[[noreturn]] void ThrowLastError(const std::u16string& path) {
  throw SystemError(path, GetLastError());
}

HANDLE AsHandle(intptr_t native) { return reinterpret_cast<HANDLE>(native); }

DWORD ShareFlags(FileShare share) {
  DWORD flags = 0;
  if (Has(share, FileShare::Read)) flags |= FILE_SHARE_READ;
  if (Has(share, FileShare::Write)) flags |= FILE_SHARE_WRITE;
  if (Has(share, FileShare::Delete)) flags |= FILE_SHARE_DELETE;
  return flags;
}

DWORD Disposition(FileOpen mode) {
  switch (mode) {
    case FileOpen::CreateTruncate:
      return CREATE_ALWAYS;
    case FileOpen::CreateNew:
      return CREATE_NEW;  // fails on any name that exists, a link included
    case FileOpen::ExistingForReading:
      break;
  }
  return OPEN_EXISTING;
}

HANDLE OpenHandle(const std::u16string& path, FileOpen mode, FileShare share) {
  const DWORD access =
      mode == FileOpen::ExistingForReading ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
  return CreateFileW(Wide(path), access, ShareFlags(share), nullptr, Disposition(mode),
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

FileHandle::FileHandle(std::u16string path, FileOpen mode, FileShare share)
    : path_(std::move(path)), native_(-1) {
  const HANDLE handle = OpenHandle(path_, mode, share);
  if (handle == INVALID_HANDLE_VALUE) ThrowLastError(path_);
  native_ = reinterpret_cast<intptr_t>(handle);
}

size_t FileHandle::Read(std::span<uint8_t> buffer) {
  size_t done = 0;
  while (done < buffer.size()) {
    const DWORD wanted = static_cast<DWORD>(std::min(buffer.size() - done, kMaxTransfer));
    DWORD got = 0;
    if (!ReadFile(AsHandle(native_), buffer.data() + done, wanted, &got, nullptr)) {
      ThrowLastError(path_);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

size_t FileHandle::ReadAt(uint64_t offset, std::span<uint8_t> buffer) {
  size_t done = 0;
  while (done < buffer.size()) {
    const DWORD wanted = static_cast<DWORD>(std::min(buffer.size() - done, kMaxTransfer));
    const uint64_t at = offset + done;
    // On a handle opened for synchronous use the offset of an OVERLAPPED says where to read.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!ReadFile(AsHandle(native_), buffer.data() + done, wanted, &got, &where)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      ThrowLastError(path_);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

void FileHandle::Write(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD wanted = static_cast<DWORD>(std::min(bytes.size() - done, kMaxTransfer));
    DWORD put = 0;
    if (!WriteFile(AsHandle(native_), bytes.data() + done, wanted, &put, nullptr)) {
      ThrowLastError(path_);
    }
    done += put;
  }
}

uint64_t FileHandle::Size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(AsHandle(native_), &size)) ThrowLastError(path_);
  return static_cast<uint64_t>(size.QuadPart);
}

void FileHandle::Close() {
  if (native_ == -1) return;
  if (!CloseHandle(AsHandle(std::exchange(native_, -1)))) ThrowLastError(path_);
}

void FileHandle::CloseQuietly() noexcept {
  if (native_ != -1) CloseHandle(AsHandle(std::exchange(native_, -1)));
}

bool FileExists(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  // A link: what counts is its target, which opening the path reaches.
  const std::unique_ptr<void, decltype(&CloseHandle)> target(
      CreateFileW(Wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
      &CloseHandle);
  if (target.get() == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  return GetFileInformationByHandle(target.get(), &information) &&
         !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

namespace {

// A reparse point that stands for another name: a symbolic link, a junction, a mount point. Cloud
// placeholders (OneDrive) are reparse points too but hold their own content, so a game folder
// inside a synchronised folder keeps working. Wine reports its links without a tag: taken as a
// link, as is a point whose tag cannot be read.
bool IsLinkingReparsePoint(const std::u16string& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(Wide(path), &found);
  if (search == INVALID_HANDLE_VALUE) return true;
  FindClose(search);
  const DWORD tag = found.dwReserved0;
  return tag == 0 || IsReparseTagNameSurrogate(tag);
}

}  // namespace

PathKind KindOfPath(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsLinkingReparsePoint(path)) {
    return PathKind::Link;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Folder;
  return attributes & FILE_ATTRIBUTE_DEVICE ? PathKind::Other : PathKind::File;
}

// ERROR_STOPPED_ON_SYMLINK, which MinGW's headers do not name: "the create operation stopped
// after reaching a symbolic link".
const uint32_t kLinkRefused = 681;

bool IsDiskFull(uint32_t code) { return code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL; }

bool IsFileInUse(uint32_t code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

bool IsHeldByAProgram(uint32_t code) { return IsFileInUse(code) || code == ERROR_ACCESS_DENIED; }

void ProbeReplaceable(const std::u16string& path) {
  // Write and delete access with the sharing a new file needs: a game that holds the file
  // without sharing them refuses this open exactly as it would refuse the move. The reparse
  // flag opens a link itself, which the move replaces, never its target.
  const HANDLE handle = CreateFileW(Wide(path), GENERIC_WRITE | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
    return;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return;
  throw SystemError(path, error);
}

void CreateFolder(const std::u16string& path) {
  if (!CreateDirectoryW(Wide(path), nullptr)) ThrowLastError(path);
}

void RenameReplacing(const std::u16string& from, const std::u16string& to) {
  if (!MoveFileExW(Wide(from), Wide(to), MOVEFILE_REPLACE_EXISTING)) ThrowLastError(to);
}

void RemoveFile(const std::u16string& path) {
  if (!DeleteFileW(Wide(path))) ThrowLastError(path);
}

}  // namespace os
