#include "publish/launcher_stamp.h"

#include "core/settings_resource.h"
#include "os/file.h"

namespace publish {
namespace {

constexpr uint32_t kRcDataType = 10;
constexpr uint32_t kSubdirectoryBit = 0x8000'0000;
constexpr uint32_t kNameIsStringBit = 0x8000'0000;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kDirectoryHeaderSize = 16;
constexpr size_t kDirectoryEntrySize = 8;
constexpr uint32_t kResourceDirectory = 2;  // the index of the resource table's data directory

std::optional<uint32_t> LittleEndian(std::string_view bytes, size_t at, size_t width) {
  if (at > bytes.size() || bytes.size() - at < width) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = width; i-- > 0;) value = (value << 8) | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

std::optional<uint32_t> U16(std::string_view bytes, size_t at) {
  return LittleEndian(bytes, at, 2);
}
std::optional<uint32_t> U32(std::string_view bytes, size_t at) {
  return LittleEndian(bytes, at, 4);
}

// The headers a resource lookup needs: where the section table is and where the resources are.
struct PeLayout {
  size_t sections = 0;         // the file offset of the section table
  uint32_t section_count = 0;  // its entries
  uint32_t resources_rva = 0;  // 0: the image carries no resources
};

std::optional<PeLayout> ReadLayout(std::string_view image) {
  if (!image.starts_with("MZ")) return std::nullopt;
  const std::optional<uint32_t> pe = U32(image, 0x3C);
  if (!pe || image.substr(*pe, 4) != std::string_view("PE\0\0", 4)) return std::nullopt;
  const size_t coff = size_t{*pe} + 4, optional = coff + 20;
  const std::optional<uint32_t> count = U16(image, coff + 2), optional_size = U16(image, coff + 16);
  const std::optional<uint32_t> magic = U16(image, optional);
  if (!count || !optional_size || !magic || (*magic != 0x10B && *magic != 0x20B)) {
    return std::nullopt;
  }
  // PE32 and PE32+ differ here only by the wider image base and stack sizes of the latter.
  const size_t directories = optional + (*magic == 0x20B ? 112 : 96);
  const std::optional<uint32_t> directory_count = U32(image, directories - 4);
  if (!directory_count) return std::nullopt;
  PeLayout layout{optional + *optional_size, *count, 0};
  if (*directory_count > kResourceDirectory) {
    layout.resources_rva = U32(image, directories + kResourceDirectory * 8).value_or(0);
  }
  return layout;
}

// The file offset of an address of the loaded image, through the section holding its bytes.
std::optional<size_t> FileOffset(std::string_view image, const PeLayout& layout, uint32_t rva) {
  for (uint32_t i = 0; i < layout.section_count; ++i) {
    const size_t header = layout.sections + i * kSectionHeaderSize;
    const std::optional<uint32_t> address = U32(image, header + 12);
    const std::optional<uint32_t> raw_size = U32(image, header + 16);
    const std::optional<uint32_t> raw_offset = U32(image, header + 20);
    if (!address || !raw_size || !raw_offset) return std::nullopt;
    if (rva >= *address && rva - *address < *raw_size) return size_t{*raw_offset} + rva - *address;
  }
  return std::nullopt;
}

// The offset field of the directory's entry with identifier `id`; with no id, of its first
// entry (the first language of a resource).
std::optional<uint32_t> DirectoryEntry(std::string_view image, size_t directory,
                                       std::optional<uint32_t> id) {
  const std::optional<uint32_t> named = U16(image, directory + 12);
  const std::optional<uint32_t> numbered = U16(image, directory + 14);
  if (!named || !numbered) return std::nullopt;
  const size_t first = directory + kDirectoryHeaderSize;
  if (!id) return *named + *numbered ? U32(image, first + 4) : std::nullopt;
  for (uint32_t i = *named; i < *named + *numbered; ++i) {
    const size_t entry = first + i * kDirectoryEntrySize;
    const std::optional<uint32_t> name = U32(image, entry);
    if (!name) return std::nullopt;
    if (!(*name & kNameIsStringBit) && *name == *id) return U32(image, entry + 4);
  }
  return std::nullopt;
}

// The offset of the subdirectory an entry points to, relative to the resource root.
std::optional<size_t> Subdirectory(std::optional<uint32_t> entry) {
  if (!entry || !(*entry & kSubdirectoryBit)) return std::nullopt;
  return *entry & ~kSubdirectoryBit;
}

}  // namespace

std::optional<std::vector<uint8_t>> FindRcData(std::string_view image, uint16_t id) {
  const std::optional<PeLayout> layout = ReadLayout(image);
  if (!layout || layout->resources_rva == 0) return std::nullopt;
  const std::optional<size_t> root = FileOffset(image, *layout, layout->resources_rva);
  if (!root) return std::nullopt;
  const std::optional<size_t> names = Subdirectory(DirectoryEntry(image, *root, kRcDataType));
  if (!names) return std::nullopt;
  const std::optional<size_t> languages = Subdirectory(DirectoryEntry(image, *root + *names, id));
  if (!languages) return std::nullopt;
  const std::optional<uint32_t> data = DirectoryEntry(image, *root + *languages, std::nullopt);
  if (!data || (*data & kSubdirectoryBit)) return std::nullopt;
  const std::optional<uint32_t> rva = U32(image, *root + *data);
  const std::optional<uint32_t> size = U32(image, *root + *data + 4);
  if (!rva || !size) return std::nullopt;
  const std::optional<size_t> start = FileOffset(image, *layout, *rva);
  if (!start || *start > image.size() || image.size() - *start < *size) return std::nullopt;
  const std::string_view bytes = image.substr(*start, *size);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

LauncherStamp ReadLauncherStamp(const std::filesystem::path& file) {
  const std::string image = os::ReadWholeFile(file.u16string());
  if (!ReadLayout(image)) return {StampState::NotExecutable, {}};
  std::optional<std::vector<uint8_t>> clear = FindRcData(image, kSettingsResourceId);
  if (!clear) return {StampState::Unstamped, {}};
  ScrambleSettings(*clear);
  SettingsTexts texts;
  if (DecodeSettingsTexts(*clear, texts) != SettingsDecodeStatus::Ok) {
    return {StampState::CutShort, {}};
  }
  return {StampState::Stamped, texts[1]};
}

}  // namespace publish
