#include "os/file.h"

#include <utility>

#include "os/system_error.h"

namespace os {

FileHandle FileHandle::Adopt(std::u16string path, intptr_t native) {
  return FileHandle(std::move(path), native);
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : path_(std::move(other.path_)), native_(std::exchange(other.native_, -1)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    CloseQuietly();
    path_ = std::move(other.path_);
    native_ = std::exchange(other.native_, -1);
  }
  return *this;
}

FileHandle::~FileHandle() { CloseQuietly(); }

void RemoveFileQuietly(const std::u16string& path) noexcept {
  try {
    RemoveFile(path);
  } catch (const SystemError&) {
    // Nothing to report.
  }
}

std::string ReadWholeFile(const std::u16string& path) {
  FileHandle file(path, FileOpen::ExistingForReading, FileShare::Read);
  std::string bytes(static_cast<size_t>(file.Size()), '\0');
  const size_t read = file.Read(std::span(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
  bytes.resize(read);  // the file may have shrunk since its size was taken
  return bytes;
}

void WriteWholeFile(const std::u16string& path, std::string_view bytes) {
  FileHandle file(path, FileOpen::CreateTruncate, FileShare::Read);
  file.Write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  file.Close();
}

}  // namespace os
