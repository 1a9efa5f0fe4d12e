#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "os/file.h"
#include "os/system_error.h"
#include "os/unicode.h"

namespace os {
namespace {

// The system's paths use "\" between folders, as on Windows; here the kernel needs "/".
std::string NativePath(std::u16string_view path) {
  std::string native = Utf16ToUtf8(path);
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

// NativePath without the heap, for the common case that a check or a delivery meets for every
// entry: a short path of plain ASCII, whose UTF-8 form is the same bytes. Any other path is
// converted by NativePath. Every call here takes its path through it.
class ShortNativePath {
 public:
  explicit ShortNativePath(std::u16string_view path) {
    if (path.size() >= sizeof(buffer_) || !IsAscii(path)) {
      converted_ = NativePath(path);
      text_ = converted_.c_str();
      return;
    }
    for (size_t i = 0; i < path.size(); ++i) {
      buffer_[i] = path[i] == u'\\' ? '/' : static_cast<char>(path[i]);
    }
    buffer_[path.size()] = '\0';
    text_ = buffer_;
  }
  ShortNativePath(const ShortNativePath&) = delete;
  ShortNativePath& operator=(const ShortNativePath&) = delete;

  const char* c_str() const { return text_; }

 private:
  static bool IsAscii(std::u16string_view path) {
    for (const char16_t c : path) {
      if (c >= 0x80) return false;
    }
    return true;
  }

  char buffer_[256];
  std::string converted_;
  const char* text_;
};

[[noreturn]] void ThrowLastError(const std::u16string& path) {
  throw SystemError(path, static_cast<uint32_t>(errno));
}

int OpenFlags(FileOpen mode) {
  switch (mode) {
    case FileOpen::CreateTruncate:
      return O_RDWR | O_CREAT | O_TRUNC;
    case FileOpen::CreateNew:
      return O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
    case FileOpen::ExistingForReading:
      break;
  }
  // Without O_NONBLOCK, opening a pipe waits for a writer that may never come; a regular file
  // reads the same either way.
  return O_RDONLY | O_NONBLOCK;
}

}  // namespace

FileHandle::FileHandle(std::u16string path, FileOpen mode, FileShare /*share*/)
    : path_(std::move(path)), native_(-1) {
  const int fd = ::open(ShortNativePath(path_).c_str(), OpenFlags(mode) | O_CLOEXEC, 0666);
  if (fd < 0) ThrowLastError(path_);
  native_ = fd;
}

size_t FileHandle::Read(std::span<uint8_t> buffer) {
  size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got =
        ::read(static_cast<int>(native_), buffer.data() + done, buffer.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ThrowLastError(path_);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

size_t FileHandle::ReadAt(uint64_t offset, std::span<uint8_t> buffer) {
  size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = ::pread(static_cast<int>(native_), buffer.data() + done,
                                buffer.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ThrowLastError(path_);
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

void FileHandle::Write(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put =
        ::write(static_cast<int>(native_), bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) ThrowLastError(path_);
    done += static_cast<size_t>(put);
  }
}

uint64_t FileHandle::Size() const {
  struct stat status {};
  if (::fstat(static_cast<int>(native_), &status) != 0) ThrowLastError(path_);
  return static_cast<uint64_t>(status.st_size);
}

void FileHandle::Close() {
  if (native_ < 0) return;
  // The descriptor is gone after close() whatever it answers, so it is never closed twice.
  const int fd = static_cast<int>(std::exchange(native_, -1));
  if (::close(fd) != 0 && errno != EINTR) ThrowLastError(path_);
}

void FileHandle::CloseQuietly() noexcept {
  if (native_ >= 0) ::close(static_cast<int>(std::exchange(native_, -1)));
}

// Only a regular file counts: a pipe or a device standing at a client file's path is no copy of
// it (and reading one could wait for ever); the delivery replaces it.
bool FileExists(const std::u16string& path) {
  struct stat status {};
  return ::stat(ShortNativePath(path).c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

bool FolderExists(const std::u16string& path) {
  struct stat info {};
  return ::stat(ShortNativePath(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

PathKind KindOfPath(const std::u16string& path) {
  struct stat info {};
  if (::lstat(ShortNativePath(path).c_str(), &info) != 0) return PathKind::Missing;
  if (S_ISLNK(info.st_mode)) return PathKind::Link;
  if (S_ISDIR(info.st_mode)) return PathKind::Folder;
  return S_ISREG(info.st_mode) ? PathKind::File : PathKind::Other;
}

const uint32_t kLinkRefused = ELOOP;

bool IsDiskFull(uint32_t code) { return code == ENOSPC || code == EDQUOT; }

bool IsFileInUse(uint32_t code) { return code == ETXTBSY; }

bool IsHeldByAProgram(uint32_t code) { return IsFileInUse(code); }

void ProbeReplaceable(const std::u16string& path) {
  // Only a regular file is opened: a link is replaced by the move, so what it points to is never
  // opened, and opening a pipe for writing would wait for a reader. O_NONBLOCK as well, for a
  // name that turns into a pipe between the look and the open.
  if (KindOfPath(path) != PathKind::File) return;
  const int fd =
      ::open(ShortNativePath(path).c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return;
  ThrowLastError(path);
}

void CreateFolder(const std::u16string& path) {
  if (::mkdir(ShortNativePath(path).c_str(), 0777) != 0) ThrowLastError(path);
}

void RenameReplacing(const std::u16string& from, const std::u16string& to) {
  if (::rename(ShortNativePath(from).c_str(), ShortNativePath(to).c_str()) != 0) ThrowLastError(to);
}

void RemoveFile(const std::u16string& path) {
  if (::unlink(ShortNativePath(path).c_str()) != 0) ThrowLastError(path);
}

}  // namespace os
