#include "core/stored_timestamp.h"

#include <array>
#include <cstdint>

#include "os/file.h"
#include "os/replacement_file.h"

namespace {
constexpr size_t kStoredBytes = 8;

size_t FolderPartLength(std::u16string_view game_path) {
  const size_t last_separator = game_path.find_last_of(u"\\:");
  return last_separator == std::u16string_view::npos ? 0 : last_separator;
}
}  // namespace

std::u16string_view GameFolderPart(std::u16string_view game_path) {
  return game_path.substr(0, FolderPartLength(game_path));
}

std::u16string BesideGamePath(std::u16string_view launcher_folder, std::u16string_view game_path,
                              std::u16string_view name) {
  const size_t last_separator = game_path.find_last_of(u"\\:");
  const std::u16string_view folder_part = last_separator == std::u16string_view::npos
                                              ? std::u16string_view()
                                              : game_path.substr(0, last_separator + 1);
  std::u16string path(launcher_folder);
  path += folder_part;
  path += name;
  return path;
}

std::u16string DataFilePath(std::u16string_view launcher_folder, std::u16string_view game_path) {
  return BesideGamePath(launcher_folder, game_path, u"data.dat");
}

Timestamp ReadStoredTimestamp(const std::u16string& data_file) {
  if (!os::FileExists(data_file)) return Timestamp();
  std::array<uint8_t, kStoredBytes> bytes{};
  os::FileHandle file(data_file, os::FileOpen::ExistingForReading, os::FileShare::Read);
  file.Read(bytes);
  uint64_t bits = 0;
  for (size_t i = 0; i < kStoredBytes; ++i) bits |= uint64_t{bytes[i]} << (8 * i);
  const Timestamp stored(bits);
  // An infinity (or a date past any real one) would make every manifest timestamp look
  // installed, a NaN would compare with none: either reads as no timestamp, so the run checks
  // every file.
  return stored.IsPlausible() ? stored : Timestamp();
}

std::string StoredTimestampBytes(Timestamp timestamp) {
  std::string bytes(kStoredBytes, '\0');
  for (size_t i = 0; i < kStoredBytes; ++i)
    bytes[i] = static_cast<char>(timestamp.Bits() >> (8 * i));
  return bytes;
}

void WriteStoredTimestamp(const std::u16string& data_file, Timestamp timestamp) {
  const std::string bytes = StoredTimestampBytes(timestamp);
  os::ReplacementFile file(data_file);
  file.Write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  file.Commit();
}
