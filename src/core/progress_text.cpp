#include "core/progress_text.h"

#include <cstdio>

namespace {

// The texts hold only ASCII, so widening each byte is the whole conversion.
template <typename... Args>
std::u16string Format(const char* format, Args... args) {
  char buffer[256];
  const int length = std::snprintf(buffer, sizeof buffer, format, args...);
  if (length < 0) return {};
  const size_t used = static_cast<size_t>(length) < sizeof buffer ? length : sizeof buffer - 1;
  return std::u16string(buffer, buffer + used);
}

// Up to 1,000,000,000 bytes in whole megabytes, above that in gigabytes with one decimal.
std::u16string DeliveryUnits(uint64_t bytes) {
  const auto value = static_cast<double>(bytes);
  return bytes <= 1'000'000'000 ? Format("%.0lf MB", value * 0.000001)
                                : Format("%.1lf GB", value * 0.000000001);
}

}  // namespace

std::u16string FormatDeliveryAmount(uint64_t received, uint64_t total) {
  // Nothing to receive counts as all of it received, never as a division by zero.
  const uint64_t percent = total == 0 ? 100 : 100 * received / total;
  return DeliveryUnits(received) + u" of " + DeliveryUnits(total) +
         Format(" (%u%%)", static_cast<unsigned>(percent));
}

std::u16string FormatManifestAmount(int64_t received, int64_t expected) {
  return Format("%.1lf MB of %.1f MB", static_cast<double>(received) * 1e-6,
                static_cast<double>(expected) * 1e-6);
}

std::u16string FormatSpeed(double bytes_per_second) {
  if (bytes_per_second < 1000.0) return Format("%.0f B/s", bytes_per_second);
  if (bytes_per_second < 1000000.0) return Format("%.0f KB/s", bytes_per_second * 0.001);
  return Format("%.1f MB/s", bytes_per_second * 1e-6);
}

double TransferSpeed(int64_t bytes, int64_t start_ticks, int64_t now_ticks, int64_t frequency) {
  const int64_t elapsed = now_ticks - start_ticks;
  if (elapsed <= 0 || frequency <= 0) return 0.0;
  return static_cast<double>(bytes) /
         (static_cast<double>(elapsed) / static_cast<double>(frequency));
}

std::u16string StatusWithArgument(std::u16string_view text, std::u16string_view argument) {
  const size_t place = text.find(u"%s");
  std::u16string status(text);
  if (place == std::u16string_view::npos) return status.append(argument);
  return status.replace(place, 2, argument);
}
