#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The settings resource as the launcher reads it and the settings tool writes it: RCDATA 64832,
// six counted texts (a 16-bit little-endian count n, then n UTF-16LE code units, no terminator)
// from byte 0, scrambled byte by byte with a fixed 512-byte table.

constexpr uint16_t kSettingsResourceId = 64832;
constexpr size_t kSettingsTableSize = 512;
extern const std::array<uint8_t, kSettingsTableSize> kSettingsScrambleTable;

// The texts in resource order: reserved text, address, shortcut name, shortcut switch, second
// switch, game path.
constexpr size_t kSettingsTextCount = 6;
using SettingsTexts = std::array<std::u16string, kSettingsTextCount>;

// Byte i XOR table byte (i mod 512): the same call scrambles clear bytes and unscrambles stored
// ones.
void ScrambleSettings(std::span<uint8_t> bytes);

enum class SettingsDecodeStatus {
  Ok,         // six texts read; bytes after them are ignored
  Truncated,  // a count or a text runs past the end, or fewer than six texts fit
};

// Reads the six texts from clear (unscrambled) bytes, never beyond them. On Truncated the texts
// are left as they were.
SettingsDecodeStatus DecodeSettingsTexts(std::span<const uint8_t> clear, SettingsTexts& texts);

// The clear bytes of the six texts; nothing when a text is longer than a count can say (65535).
std::optional<std::vector<uint8_t>> EncodeSettingsTexts(const SettingsTexts& texts);

// A switch text is off only when it is exactly "0"; every other text, the empty one included,
// turns it on.
bool SwitchIsOn(std::u16string_view text);
