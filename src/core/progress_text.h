#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The transfer texts under the progress bars, in decimal units (1 MB = 1,000,000 bytes).

// "1.5 MB of 3.0 MB": the bytes received so far and the size expected.
std::u16string FormatManifestAmount(int64_t received, int64_t expected);

// "2 MB of 3 MB (80%)", each amount switching to "1.5 GB" above 1,000,000,000 bytes; 100% when
// the total is 0.
std::u16string FormatDeliveryAmount(uint64_t received, uint64_t total);

// "%.0f B/s" below 1,000 bytes a second, "%.0f KB/s" below 1,000,000, else "%.1f MB/s".
std::u16string FormatSpeed(double bytes_per_second);

// Bytes per second over counter ticks; 0 while no time has passed (the first chunk can arrive
// within one tick of the start), never infinity.
double TransferSpeed(int64_t bytes, int64_t start_ticks, int64_t now_ticks, int64_t frequency);

// A status text with its argument (a path): in the place of the text's first "%s" when it has
// one, as a translation may put the path first or in the middle; else after the text.
std::u16string StatusWithArgument(std::u16string_view text, std::u16string_view argument);
