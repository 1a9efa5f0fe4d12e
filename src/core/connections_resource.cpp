#include "core/connections_resource.h"

#include "core/download_settings.h"

namespace {

constexpr uint32_t kMax = DownloadSettings::kMaxConnections;

struct Decimal {
  bool digits = false;  // one or more, and nothing else
  uint32_t value = 0;   // saturates above kMax, so that no length of digits overflows
};

Decimal ReadDecimal(std::u16string_view text) {
  Decimal decimal{!text.empty(), 0};
  for (const char16_t unit : text) {
    if (unit < u'0' || unit > u'9') return {};
    const uint32_t next = decimal.value * 10 + static_cast<uint32_t>(unit - u'0');
    decimal.value = next > kMax ? kMax + 1 : next;
  }
  return decimal;
}

}  // namespace

std::vector<uint8_t> ConnectionsResourceBytes(uint32_t connections) {
  std::vector<uint8_t> bytes;
  for (const char digit : std::to_string(connections)) {
    bytes.push_back(static_cast<uint8_t>(digit));
    bytes.push_back(0);
  }
  return bytes;
}

std::optional<std::u16string> ConnectionsResourceText(std::span<const uint8_t> bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::u16string text;
  for (size_t i = 0; i < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return text;
}

std::string ConnectionsDefect(std::u16string_view text) {
  const Decimal decimal = ReadDecimal(text);
  if (!decimal.digits) return "is not a decimal number";
  if (decimal.value < 1 || decimal.value > kMax) {
    return "is not between 1 and " + std::to_string(kMax);
  }
  return {};
}

std::optional<uint32_t> ParseConnections(std::u16string_view text) {
  if (!ConnectionsDefect(text).empty()) return std::nullopt;
  return ReadDecimal(text).value;
}
