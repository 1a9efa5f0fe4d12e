#include "core/name_resource.h"

namespace {

bool IsControl(char16_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }
bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// Spaces alone would make an empty-looking caption.
bool IsSpace(char16_t unit) { return unit == u' ' || unit == 0xA0 || unit == 0x3000; }

bool HasLoneSurrogate(const std::u16string& name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (IsHighSurrogate(name[i]) && i + 1 < name.size() && IsLowSurrogate(name[i + 1])) {
      ++i;
    } else if (IsHighSurrogate(name[i]) || IsLowSurrogate(name[i])) {
      return true;
    }
  }
  return false;
}

// Code points, a surrogate pair counting once.
size_t CharacterCount(const std::u16string& name) {
  size_t count = 0;
  for (const char16_t unit : name) count += IsLowSurrogate(unit) ? 0 : 1;
  return count;
}

}  // namespace

std::vector<uint8_t> NameResourceBytes(const std::u16string& name) {
  std::vector<uint8_t> bytes;
  for (const char16_t unit : name) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

std::u16string NameResourceText(std::span<const uint8_t> bytes) {
  std::u16string name;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    name.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return name;
}

std::string GameNameDefect(const std::u16string& name) {
  bool visible = false;
  for (const char16_t unit : name) {
    if (IsControl(unit)) return "the name holds a control character";
    visible = visible || !IsSpace(unit);
  }
  if (!visible) return "the name is empty or only spaces";
  if (HasLoneSurrogate(name)) return "the name holds a lone UTF-16 surrogate";
  if (CharacterCount(name) > kMaxGameNameLength) {
    return "the name is longer than " + std::to_string(kMaxGameNameLength) + " characters";
  }
  return {};
}
