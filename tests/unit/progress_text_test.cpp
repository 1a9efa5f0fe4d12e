#include "core/progress_text.h"

#include <gtest/gtest.h>

#include "core/transfer.h"

namespace {

TEST(ProgressText, ManifestAmountInDecimalMegabytes) {
  EXPECT_EQ(FormatManifestAmount(1'500'000, 3'000'000), u"1.5 MB of 3.0 MB");
  EXPECT_EQ(FormatManifestAmount(0, 2048), u"0.0 MB of 0.0 MB");
  EXPECT_EQ(FormatManifestAmount(1'000'000'000, 1'000'000'000), u"1000.0 MB of 1000.0 MB");
}

TEST(ProgressText, SpeedThresholds) {
  const struct {
    double speed;
    std::u16string text;
  } cases[] = {
      {0.0, u"0 B/s"},
      {999.4, u"999 B/s"},
      {999.6, u"1000 B/s"},
      {1000.0, u"1 KB/s"},
      {999'999.0, u"1000 KB/s"},
      {1'000'000.0, u"1.0 MB/s"},
      {12'345'678.0, u"12.3 MB/s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSpeed(c.speed), c.text) << c.speed;
}

TEST(ProgressText, SpeedIsAnAverageOverCounterTicks) {
  EXPECT_DOUBLE_EQ(TransferSpeed(3000, 100, 100 + 3 * 1000, 1000), 1000.0);
  EXPECT_DOUBLE_EQ(TransferSpeed(500, 0, 250, 1000), 2000.0);
  // No time has passed yet: no speed rather than an infinite one.
  EXPECT_EQ(TransferSpeed(4096, 77, 77, 1000), 0.0);
}

TEST(ProgressText, TheStatusArgumentTakesThePlaceOfTheTextsPlaceholder) {
  const struct {
    std::u16string_view text, expected;
  } cases[] = {
      {u"Downloading ", u"Downloading data\\x.pak"},
      {u"\u062a\u062d\u0645\u064a\u0644 %s", u"\u062a\u062d\u0645\u064a\u0644 data\\x.pak"},
      {u"%s wird geladen (%s)", u"data\\x.pak wird geladen (%s)"},  // the first place only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusWithArgument(c.text, u"data\\x.pak"), c.expected);
  }
}

TEST(ContentLength, OnlyTheHeaderAsWrittenAnnouncesALength) {
  const struct {
    const char* line;
    std::optional<int64_t> length;
  } cases[] = {
      {"Content-Length: 2048\r\n", 2048},
      {"Content-Length:2048\r\n", 2048},
      {"Content-Length: \t 77\r\n", 77},
      {"Content-Length: 9437185000\r\n", 9'437'185'000},
      {"content-length: 2048\r\n", std::nullopt},  // another letter case is not recognised
      {"CONTENT-LENGTH: 2048\r\n", std::nullopt},
      {"Content-Type: text/xml\r\n", std::nullopt},
      {"Content-Length: many\r\n", std::nullopt},
      {"Content-Length: \r\n", std::nullopt},
      {"Content-Length: 99999999999999999999\r\n", std::nullopt},  // beyond 64 bits
      {"X-Content-Length: 12\r\n", 12},  // the text may stand anywhere in the line
      {"X-Note: see Content-Length: 5\r\n", std::nullopt},  // read after the first ":"
  };
  for (const auto& c : cases) EXPECT_EQ(ContentLengthOf(c.line), c.length) << c.line;
}

}  // namespace
