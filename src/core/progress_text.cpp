/*
 * Turns transfer numbers into display text and estimates how long a transfer still needs. The
 * amount and speed formatters keep no state. The time left takes a longer path: Add records byte
 * counts against counter ticks, SecondsLeft derives a rate from them, and FormatTimeLeft words a
 * number of seconds with the units read from the language table. StatusWithArgument then sets that
 * time into the translated phrase.
 */
#include "core/progress_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/status_key.h"
#include "os/unicode.h"

namespace {

// The texts hold only ASCII, so widening each byte is the whole conversion.
template <typename... Args>
std::u16string Format(const char* format, Args... args) {
  char buffer[256];
  const int length = std::snprintf(buffer, sizeof buffer, format, args...);
  if (length < 0) return {};
  // snprintf returns the length the whole text would have had, which can exceed the buffer, so a
  // longer text is cut to the 255 characters before the terminator.
  const size_t used = static_cast<size_t>(length) < sizeof buffer ? length : sizeof buffer - 1;
  return std::u16string(buffer, buffer + used);
}

// Up to 1,000,000,000 bytes in whole megabytes, above that in gigabytes with one decimal.
std::u16string DeliveryUnits(uint64_t bytes) {
  const auto value = static_cast<double>(bytes);
  // The limit itself stays in megabytes: 1,000,000,000 bytes gives "1000 MB", one byte more gives
  // "1.0 GB".
  return bytes <= 1'000'000'000 ? Format("%.0lf MB", value * 0.000001)
                                : Format("%.1lf GB", value * 0.000000001);
}

}  // namespace

// The percentage is an integer division and rounds down: 2,999,999 of 3,000,000 bytes shows 99%.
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
  // The unit is chosen before rounding, so 999.6 still prints as "1000 B/s".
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

TimeLeftTexts TimeLeftTextsOf(const LanguageTable& table) {
  const auto text = [&table](StatusKey key) {
    return table.Text(static_cast<size_t>(StatusTag(key)));
  };
  // The order must match the fields of TimeLeftTexts: phrase, hours, minutes, seconds.
  return {text(StatusKey::TimeLeft), text(StatusKey::HoursUnit), text(StatusKey::MinutesUnit),
          text(StatusKey::SecondsUnit)};
}

std::u16string FormatTimeLeft(uint64_t seconds, const TimeLeftTexts& texts) {
  const auto amount = [](uint64_t value, const std::u16string& unit) {
    return os::DecimalText(value) + u" " + unit;
  };
  const auto with_rest = [&amount](std::u16string text, uint64_t rest, const std::u16string& unit) {
    return rest == 0 ? text : text + u" " + amount(rest, unit);
  };
  std::u16string time;
  if (seconds < 60) {
    time = amount(seconds, texts.seconds);
  } else if (seconds < 3600) {
    time = with_rest(amount(seconds / 60, texts.minutes), seconds % 60, texts.seconds);
  } else {
    // 3,900 s leaves 300 s past the hour, so "1 h 5 min"; 3,659 s leaves 59 s, which is 0 whole
    // minutes, so just "1 h".
    time = with_rest(amount(seconds / 3600, texts.hours), seconds % 3600 / 60, texts.minutes);
  }
  return StatusWithArgument(texts.phrase, time);
}

void TimeLeftEstimate::Add(int64_t ticks, uint64_t received, uint64_t total) {
  total_ = total;
  if (samples_.empty()) {
    // Kept apart from the samples because the front sample is dropped as the window moves, while
    // the settling time counts from the very first feed.
    firstTicks_ = ticks;
    samples_.push_back({ticks, received});
  } else if (ticks < latest_.ticks) {
    return;  // a counter never runs back; a feed out of order says nothing new
  } else if (ticks - samples_.back().ticks >= std::max<int64_t>(1, frequency_ / 10)) {
    // Spacing the samples keeps the deque at roughly a hundred entries however often chunks
    // arrive; feeds in between only replace latest_.
    samples_.push_back({ticks, received});
  }
  latest_ = {ticks, received};
  // The oldest sample kept is the last one at or before the window's start.
  const int64_t window_start = ticks - kWindowSeconds * frequency_;
  while (samples_.size() > 1 && samples_[1].ticks <= window_start) samples_.pop_front();
}

std::optional<uint64_t> TimeLeftEstimate::SecondsLeft() const {
  if (samples_.empty() || frequency_ <= 0) return std::nullopt;
  if (latest_.ticks - firstTicks_ < kSettleSeconds * frequency_) return std::nullopt;
  if (latest_.received * 100 < total_) return std::nullopt;  // less than 1 % so far
  // Must come before the subtraction below, which is unsigned and would wrap if more than the
  // total had arrived.
  if (latest_.received >= total_) return 0;
  const Sample& base = samples_.front();
  // With no gain since the base sample the speed would be zero or negative, so a stall across the
  // window gives no estimate.
  if (latest_.received <= base.received || latest_.ticks <= base.ticks) return std::nullopt;
  const double seconds =
      static_cast<double>(latest_.ticks - base.ticks) / static_cast<double>(frequency_);
  const double speed = static_cast<double>(latest_.received - base.received) / seconds;
  // For example, 20,000,000 bytes over 10 s is 2,000,000 bytes a second; 5,000,000 bytes left then
  // take 2.5 s, reported as 3.
  const double left = static_cast<double>(total_ - latest_.received) / speed;
  return static_cast<uint64_t>(std::ceil(left));
}

std::u16string StatusWithArgument(std::u16string_view text, std::u16string_view argument) {
  const size_t place = text.find(u"%s");
  std::u16string status(text);
  if (place == std::u16string_view::npos) return status.append(argument);
  // Only the first "%s" is replaced, and the argument goes in as it is, so a "%s" inside a path
  // stays untouched.
  return status.replace(place, 2, argument);
}
