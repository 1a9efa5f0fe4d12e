#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/folder_handle.h"
#include "os/system_error.h"
#include "os/unicode.h"

namespace os {
namespace {

[[noreturn]] void ThrowLastError(const std::u16string& path) {
  throw SystemError(path, static_cast<uint32_t>(errno));
}

int Descriptor(intptr_t native) { return static_cast<int>(native); }

std::string NativeName(std::u16string_view name) { return Utf16ToUtf8(name); }

}  // namespace

const uint32_t kNameTaken = EEXIST;

FolderHandle::FolderHandle(const std::u16string& path) {
  std::string native = path.empty() ? std::string(".") : Utf16ToUtf8(path);
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) ThrowLastError(path);
  native_ = fd;
}

void FolderHandle::CloseQuietly() noexcept {
  if (native_ >= 0) ::close(Descriptor(std::exchange(native_, -1)));
}

FolderHandle FolderHandle::OpenChild(std::u16string_view name, const std::u16string& path) const {
  // O_NOFOLLOW refuses a link; together with O_DIRECTORY, Linux says ENOTDIR for it as for a
  // file, so a refusal is looked at again to tell a link by its own error.
  const std::string native = NativeName(name);
  const int fd = ::openat(Descriptor(native_), native.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if ((error == ENOTDIR || error == ELOOP) && KindOf(name) == PathKind::Link) {
      throw SystemError(path, kLinkRefused);
    }
    throw SystemError(path, static_cast<uint32_t>(error));
  }
  FolderHandle child;
  child.native_ = fd;
  return child;
}

void FolderHandle::CreateChild(std::u16string_view name, const std::u16string& path) const {
  if (::mkdirat(Descriptor(native_), NativeName(name).c_str(), 0777) != 0) ThrowLastError(path);
}

PathKind FolderHandle::KindOf(std::u16string_view name) const {
  struct stat info {};
  if (::fstatat(Descriptor(native_), NativeName(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return PathKind::Missing;
  }
  if (S_ISLNK(info.st_mode)) return PathKind::Link;
  if (S_ISDIR(info.st_mode)) return PathKind::Folder;
  return S_ISREG(info.st_mode) ? PathKind::File : PathKind::Other;
}

FileHandle FolderHandle::CreateNewFile(std::u16string_view name, const std::u16string& path) const {
  // O_EXCL fails on any name that exists, a dangling link included, and never follows one.
  const int fd = ::openat(Descriptor(native_), NativeName(name).c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) ThrowLastError(path);
  return FileHandle::Adopt(path, fd);
}

FileHandle FolderHandle::OpenExistingFile(std::u16string_view name,
                                          const std::u16string& path) const {
  const int fd =
      ::openat(Descriptor(native_), NativeName(name).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) throw SystemError(path, kLinkRefused);
    ThrowLastError(path);
  }
  return FileHandle::Adopt(path, fd);
}

void FolderHandle::ProbeReplaceable(std::u16string_view name, const std::u16string& path) const {
  // Only a regular file is opened: a link is replaced by the move, never followed, and opening a
  // pipe or a device for writing could wait for ever for the other side. O_NONBLOCK as well, for
  // a name that turns into a pipe between the look and the open.
  if (KindOf(name) != PathKind::File) return;
  const int fd = ::openat(Descriptor(native_), NativeName(name).c_str(),
                          O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return;
  ThrowLastError(path);
}

void FolderHandle::RenameReplacing(std::u16string_view from, std::u16string_view to,
                                   const std::u16string& path) const {
  if (::renameat(Descriptor(native_), NativeName(from).c_str(), Descriptor(native_),
                 NativeName(to).c_str()) != 0) {
    ThrowLastError(path);
  }
}

void FolderHandle::RemoveFileQuietly(std::u16string_view name) const noexcept {
  try {
    ::unlinkat(Descriptor(native_), NativeName(name).c_str(), 0);
  } catch (...) {
    // The name's conversion ran out of memory: nothing to report.
  }
}

std::vector<std::u16string> FolderHandle::NamesStartingWith(std::u16string_view prefix,
                                                            size_t limit) const {
  std::vector<std::u16string> names;
  // The listing reads through a descriptor of its own: closedir closes it.
  const int fd = ::openat(Descriptor(native_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return names;
  DIR* const listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return names;
  }
  const std::string native_prefix = NativeName(prefix);
  while (names.size() < limit) {
    const dirent* const item = ::readdir(listing);
    if (!item) break;
    const std::string_view name(item->d_name);
    if (name.starts_with(native_prefix)) names.push_back(Utf8ToUtf16(name));
  }
  ::closedir(listing);
  return names;
}

}  // namespace os
