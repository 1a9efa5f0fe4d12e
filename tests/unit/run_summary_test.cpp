#include "core/run_summary.h"

#include <gtest/gtest.h>

#include "os/unicode.h"

namespace {

// Counts in the singular and the plural; amounts in bytes up to 999, then in decimal units with
// one decimal; the time with one decimal; each outcome in its words.
TEST(RunSummary, OneLineWithCountsAmountsTimeAndOutcome) {
  const struct {
    RunSummary summary;
    const char* line;
  } cases[] = {
      {{12, 24'100'000, 3'200'000, 2, 41.04, RunOutcome::Delivered},
       "Summary: 12 files, 24.1 MB fetched, 3.2 MB resumed, 2 retries, 41.0 s, download complete"},
      {{1, 999, 0, 1, 0.26, RunOutcome::Failed},
       "Summary: 1 file, 999 B fetched, 0 B resumed, 1 retry, 0.3 s, update failed"},
      {{0, 1000, 999'999, 0, 0, RunOutcome::UpToDate},
       "Summary: 0 files, 1.0 KB fetched, 1.0 MB resumed, 0 retries, 0.0 s, all files up to date"},
      {{3, 1'500'000'000, 2'000'000'000'000, 0, 7, RunOutcome::FailedAndEnded},
       "Summary: 3 files, 1.5 GB fetched, 2000.0 GB resumed, 0 retries, 7.0 s, update failed, the "
       "launcher ends"},
      {{0, 300, 0, 0, 1, RunOutcome::ListRefused},
       "Summary: 0 files, 300 B fetched, 0 B resumed, 0 retries, 1.0 s, update list refused"},
      {{0, 300, 0, 0, 1, RunOutcome::Stopped},
       "Summary: 0 files, 300 B fetched, 0 B resumed, 0 retries, 1.0 s, stopped, the window is "
       "closing"},
      {{1, 300, 0, 0, 1, RunOutcome::HandedOver},
       "Summary: 1 file, 300 B fetched, 0 B resumed, 0 retries, 1.0 s, handed over to the "
       "self-update"},
  };
  for (const auto& c : cases) EXPECT_EQ(os::Utf16ToUtf8(SummaryLine(c.summary)), c.line);
}

}  // namespace
