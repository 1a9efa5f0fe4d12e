#include "core/progress_text.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

#include "core/builtin_texts.h"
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

TEST(TimeLeft, TheTwoLargestUnitsThatMatterInTheLanguagesWords) {
  LanguageTable english;
  english.Replace(BuiltinEnglishTexts());
  const TimeLeftTexts arabic{u"\u0645\u062A\u0628\u0642\u064D %s", u"\u0633\u0627\u0639\u0629",
                             u"\u062F\u0642\u064A\u0642\u0629", u"\u062B\u0627\u0646\u064A\u0629"};
  const struct {
    uint64_t seconds;
    std::u16string english, arabic;
  } cases[] = {
      {0, u"0 s left", u"\u0645\u062A\u0628\u0642\u064D 0 \u062B\u0627\u0646\u064A\u0629"},
      {45, u"45 s left", u"\u0645\u062A\u0628\u0642\u064D 45 \u062B\u0627\u0646\u064A\u0629"},
      {59, u"59 s left", u"\u0645\u062A\u0628\u0642\u064D 59 \u062B\u0627\u0646\u064A\u0629"},
      {60, u"1 min left", u"\u0645\u062A\u0628\u0642\u064D 1 \u062F\u0642\u064A\u0642\u0629"},
      {130, u"2 min 10 s left",
       u"\u0645\u062A\u0628\u0642\u064D 2 \u062F\u0642\u064A\u0642\u0629 10 "
       u"\u062B\u0627\u0646\u064A\u0629"},
      {3599, u"59 min 59 s left",
       u"\u0645\u062A\u0628\u0642\u064D 59 \u062F\u0642\u064A\u0642\u0629 59 "
       u"\u062B\u0627\u0646\u064A\u0629"},
      {3600, u"1 h left", u"\u0645\u062A\u0628\u0642\u064D 1 \u0633\u0627\u0639\u0629"},
      {3959, u"1 h 5 min left",  // the seconds no longer count
       u"\u0645\u062A\u0628\u0642\u064D 1 \u0633\u0627\u0639\u0629 5 "
       u"\u062F\u0642\u064A\u0642\u0629"},
      {90'000, u"25 h left", u"\u0645\u062A\u0628\u0642\u064D 25 \u0633\u0627\u0639\u0629"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatTimeLeft(c.seconds, TimeLeftTextsOf(english)), c.english) << c.seconds;
    EXPECT_EQ(FormatTimeLeft(c.seconds, arabic), c.arabic) << c.seconds;
  }
}

// Counter ticks of 1000 a second; each case feeds its samples in turn, then reads the estimate.
TEST(TimeLeft, TheEstimateGoesByTheLastTenSecondsOnceFiveHavePassedAndOnePercentArrived) {
  constexpr int64_t kFrequency = 1000;
  struct Feed {
    int64_t ticks;
    uint64_t received;
  };
  const struct {
    const char* name;
    uint64_t total;
    std::vector<Feed> feeds;
    std::optional<uint64_t> seconds;
  } cases[] = {
      {"nothing fed", 1000, {}, std::nullopt},
      {"under five seconds", 1000, {{0, 0}, {4'999, 500}}, std::nullopt},
      {"under one percent", 100'000, {{0, 0}, {6'000, 999}}, std::nullopt},
      {"at one percent after five seconds", 100'000, {{0, 0}, {5'000, 1'000}}, 495},
      {"nothing arrives", 1000, {{0, 100}, {6'000, 100}}, std::nullopt},
      {"all arrived", 1000, {{0, 0}, {6'000, 1000}}, 0},
      {"a steady speed, rounded up", 1000, {{0, 0}, {6'000, 300}}, 14},
      // 100 bytes a second for 20 s, then 10 a second for 10 s: only the last 10 s count.
      {"the last ten seconds",
       10'000,
       {{0, 0}, {20'000, 2'000}, {25'000, 2'050}, {30'000, 2'100}},
       790},
      {"a feed from before the last is passed over",
       1000,
       {{0, 0}, {6'000, 300}, {5'000, 900}},
       14},
  };
  for (const auto& c : cases) {
    TimeLeftEstimate estimate(kFrequency);
    for (const Feed& feed : c.feeds) estimate.Add(feed.ticks, feed.received, c.total);
    EXPECT_EQ(estimate.SecondsLeft(), c.seconds) << c.name;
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
