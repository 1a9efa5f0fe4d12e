#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "core/language_table.h"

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

// The words of a time left in one language: the phrase around the time ("%s left") and the
// units after each number ("h", "min", "s").
struct TimeLeftTexts {
  std::u16string phrase, hours, minutes, seconds;
};

// The language table's words of a time left (StatusKey TimeLeft to SecondsUnit).
TimeLeftTexts TimeLeftTextsOf(const LanguageTable& table);

// The time left in the two largest units that matter, a unit of none dropped: "45 s left",
// "2 min 10 s left", "2 min left", "1 h 5 min left" (seconds no longer count once it is hours).
std::u16string FormatTimeLeft(uint64_t seconds, const TimeLeftTexts& texts);

// The time a transfer still needs, at the speed of its last kWindowSeconds: fed the counter's
// ticks with the bytes received so far and the bytes expected in all, it tells the seconds left
// (rounded up) once kSettleSeconds have passed since its first feed and 1 % has arrived; before
// that, and while nothing arrives, the speed says too little to go by.
class TimeLeftEstimate {
 public:
  static constexpr int64_t kWindowSeconds = 10;
  static constexpr int64_t kSettleSeconds = 5;

  explicit TimeLeftEstimate(int64_t frequency) : frequency_(frequency) {}

  void Add(int64_t ticks, uint64_t received, uint64_t total);
  std::optional<uint64_t> SecondsLeft() const;

 private:
  struct Sample {
    int64_t ticks;
    uint64_t received;
  };

  int64_t frequency_;
  // Samples at least a tenth of a second apart, back to the last one at or before the window's
  // start; the newest feed apart from them.
  std::deque<Sample> samples_;
  Sample latest_{0, 0};
  int64_t firstTicks_ = 0;
  uint64_t total_ = 0;
};

// A status text with its argument (a path): in the place of the text's first "%s" when it has
// one, as a translation may put the path first or in the middle; else after the text.
std::u16string StatusWithArgument(std::u16string_view text, std::u16string_view argument);
