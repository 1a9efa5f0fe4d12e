#include "core/stored_timestamp.h"

#include <array>
#include <cstdint>

#include "os/file.h"
#include "os/replacement_file.h"

namespace {
constexpr size_t kStoredBytes = 8;
// The new content is written beside data.dat and then takes its place.
constexpr char16_t kTemporarySuffix[] = u".tmp";
}  // namespace

std::u16string DataFilePath(std::u16string_view launcher_folder, std::u16string_view game_path) {
  const size_t last_separator = game_path.find_last_of(u"\\:");
  const std::u16string_view folder_part = last_separator == std::u16string_view::npos
                                              ? std::u16string_view()
                                              : game_path.substr(0, last_separator + 1);
  return std::u16string(launcher_folder) + std::u16string(folder_part) + u"data.dat";
}

Timestamp ReadStoredTimestamp(const std::u16string& data_file) {
  if (!os::FileExists(data_file)) return Timestamp();
  std::array<uint8_t, kStoredBytes> bytes{};
  os::FileHandle file(data_file, os::FileOpen::ExistingForReading, os::FileShare::Read);
  file.Read(bytes);
  uint64_t bits = 0;
  for (size_t i = 0; i < kStoredBytes; ++i) bits |= uint64_t{bytes[i]} << (8 * i);
  const Timestamp stored(bits);
  // An infinity would make every manifest timestamp look installed, a NaN would compare with
  // none: either reads as no timestamp, so the run checks every file.
  return stored.IsFinite() ? stored : Timestamp();
}

void WriteStoredTimestamp(const std::u16string& data_file, Timestamp timestamp) {
  std::array<uint8_t, kStoredBytes> bytes{};
  for (size_t i = 0; i < kStoredBytes; ++i)
    bytes[i] = static_cast<uint8_t>(timestamp.Bits() >> (8 * i));
  os::ReplacementFile file(data_file, data_file + kTemporarySuffix);
  file.Write(bytes);
  file.Commit();
}
