#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// How many connections a delivery of the launcher may open at once, as forgebox stamps it into
// a finished launcher: RCDATA 64836 holding the count as decimal digits in UTF-16LE code units
// without a terminator. A launcher without it uses DownloadSettings::kDefaultConnections.
inline constexpr uint16_t kConnectionsResource = 64836;

std::vector<uint8_t> ConnectionsResourceBytes(uint32_t connections);
// The text the resource holds; none when its byte count is odd (not a whole UTF-16 text).
std::optional<std::u16string> ConnectionsResourceText(std::span<const uint8_t> bytes);

// Why the text is no count of connections, as the end of a sentence about it ("is not a
// decimal number", "is not between 1 and 16"), or empty when it is one: ASCII digits only (no
// sign, no spaces) whose value is 1 to DownloadSettings::kMaxConnections.
std::string ConnectionsDefect(std::u16string_view text);
// The count the text holds when ConnectionsDefect finds none.
std::optional<uint32_t> ParseConnections(std::u16string_view text);
