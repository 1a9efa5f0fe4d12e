/*
 * Turns the figures of a finished run into one line of text for the log. SummaryLine joins the
 * parts in a fixed order, each formatted by a helper that keeps no state. Fractional amounts go
 * through snprintf into a narrow buffer and are then widened.
 */
#include "core/run_summary.h"

#include <cstdio>
#include <iterator>

#include "os/unicode.h"

namespace {

std::u16string Ascii(const char* text) {
  std::u16string wide;
  // Widening char by char is right for ASCII alone; a byte above 0x7F would become a wrong
  // character.
  for (const char* c = text; *c; ++c) wide += static_cast<char16_t>(*c);
  return wide;
}

// Zero takes the plural too: "0 files", "1 file".
std::u16string Counted(uint64_t count, const char16_t* one, const char16_t* many) {
  return os::DecimalText(count) + u" " + (count == 1 ? one : many);
}

// "512 B", "3.2 KB", "24.1 MB", "1.5 GB": decimal units, as the progress texts use.
std::u16string ByteAmount(uint64_t bytes) {
  if (bytes < 1000) return os::DecimalText(bytes) + u" B";
  static constexpr struct {
    double size;
    const char* unit;
  } kUnits[] = {{1e3, "KB"}, {1e6, "MB"}, {1e9, "GB"}};
  // The larger unit once the smaller one would round to "1000.0".
  size_t unit = 0;
  // 999,949 bytes stay "999.9 KB", while 999,950 move on to "1.0 MB". GB is the last unit, so
  // 2,500,000,000,000 bytes read "2500.0 GB".
  while (unit + 1 < std::size(kUnits) && static_cast<double>(bytes) / kUnits[unit].size >= 999.95) {
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", static_cast<double>(bytes) / kUnits[unit].size,
                kUnits[unit].unit);
  return Ascii(text);
}

std::u16string Seconds(double seconds) {
  char text[32];
  // A negative time is shown as "0.0 s".
  std::snprintf(text, sizeof text, "%.1f s", seconds < 0 ? 0.0 : seconds);
  return Ascii(text);
}

const char16_t* OutcomeText(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::UpToDate:
      return u"all files up to date";
    case RunOutcome::Delivered:
      return u"download complete";
    case RunOutcome::Failed:
      return u"update failed";
    case RunOutcome::FailedAndEnded:
      return u"update failed, the launcher ends";
    case RunOutcome::ListRefused:
      return u"update list refused";
    case RunOutcome::Stopped:
      return u"stopped, the window is closing";
    case RunOutcome::HandedOver:
      return u"handed over to the self-update";
  }
  // Reached only by a value outside the enumerators.
  return u"unknown";
}

}  // namespace

std::u16string SummaryLine(const RunSummary& summary) {
  return u"Summary: " + Counted(summary.installedFiles, u"file", u"files") + u", " +
         ByteAmount(summary.fetchedBytes) + u" fetched, " + ByteAmount(summary.resumedBytes) +
         u" resumed, " + Counted(summary.retries, u"retry", u"retries") + u", " +
         Seconds(summary.seconds) + u", " + OutcomeText(summary.outcome);
}
