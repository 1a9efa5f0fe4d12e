#include "core/settings_resource.h"

#include <limits>

void ScrambleSettings(std::span<uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] ^= kSettingsScrambleTable[i % kSettingsTableSize];
}

namespace {

// Takes one counted text at position, advancing it; false when it does not fit in the bytes.
bool ReadCountedText(std::span<const uint8_t> clear, size_t& position, std::u16string& text) {
  if (clear.size() - position < 2) return false;
  const size_t count = clear[position] | (size_t{clear[position + 1]} << 8);
  position += 2;
  if ((clear.size() - position) / 2 < count) return false;
  text.resize(count);
  for (size_t i = 0; i < count; ++i, position += 2) {
    text[i] = static_cast<char16_t>(clear[position] | (clear[position + 1] << 8));
  }
  return true;
}

void AppendUnit(std::vector<uint8_t>& bytes, uint16_t unit) {
  bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
  bytes.push_back(static_cast<uint8_t>(unit >> 8));
}

}  // namespace

SettingsDecodeStatus DecodeSettingsTexts(std::span<const uint8_t> clear, SettingsTexts& texts) {
  SettingsTexts read;
  size_t position = 0;
  for (std::u16string& text : read) {
    if (!ReadCountedText(clear, position, text)) return SettingsDecodeStatus::Truncated;
  }
  texts = std::move(read);
  return SettingsDecodeStatus::Ok;
}

std::optional<std::vector<uint8_t>> EncodeSettingsTexts(const SettingsTexts& texts) {
  std::vector<uint8_t> bytes;
  for (const std::u16string& text : texts) {
    if (text.size() > std::numeric_limits<uint16_t>::max()) return std::nullopt;
    AppendUnit(bytes, static_cast<uint16_t>(text.size()));
    for (const char16_t unit : text) AppendUnit(bytes, unit);
  }
  return bytes;
}

bool SwitchIsOn(std::u16string_view text) { return text != u"0"; }
