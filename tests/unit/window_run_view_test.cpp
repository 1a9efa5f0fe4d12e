// The window as a run's view: how recorded changes reach its controls.
#include "app/window_run_view.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/signal.h"
#include "toolkit/application.h"
#include "toolkit/headless/manual_clock.h"
#include "toolkit/log.h"

namespace {

struct RecordingTaskbar : TaskbarProgress {
  std::vector<std::pair<int64_t, int64_t>> values;
  std::vector<State> states;
  void SetProgressValue(int64_t completed, int64_t total) override {
    values.emplace_back(completed, total);
  }
  void SetProgressState(State state) override { states.push_back(state); }
};

struct Window {
  TLabel status, download, speed;
  TALProgressBar file, total;
  TImgBtn start, check;
  TaskbarProgress* taskbar = nullptr;
  RunControls Controls() {
    return {&status, &download, &speed, &file, &total, &start, &check, nullptr, &taskbar};
  }
};

// Hands the change over as the worker does: applied, then forgotten.
void Apply(PendingDisplay& pending, const RunControls& controls) {
  WindowRunView::Apply(pending, controls);
  pending.Clear();
}

TEST(WindowRunView, AppliesTheLastValueOfEachAndTheTaskbarBeforeTheNewMaximum) {
  Window window;
  RecordingTaskbar taskbar;
  window.taskbar = &taskbar;
  PendingDisplay pending;
  pending.SetTotalPosition(10);
  pending.SetTotalPosition(20);
  pending.SetTotalMax(2048);
  pending.SetStatusText(u"Downloading updates list");
  pending.SetStatusKey(8);
  Apply(pending, window.Controls());

  EXPECT_EQ(window.total.Position(), 20);
  EXPECT_EQ(window.total.Max(), 2048);
  // The taskbar saw the new position against the maximum the bar had before this apply.
  ASSERT_EQ(taskbar.values.size(), 1u);
  EXPECT_EQ(taskbar.values[0], std::make_pair(int64_t{20}, int64_t{100}));
  EXPECT_EQ(window.status.Caption(), u"Downloading updates list");
  EXPECT_EQ(window.status.Tag(), 8);
}

TEST(WindowRunView, AppliesOnlyWhatWasSetSinceTheLastApply) {
  Window window;
  PendingDisplay pending;
  pending.SetFilePosition(5);
  pending.SetFileMax(9);
  pending.SetDownloadText(u"amount");
  pending.SetTransferLabelsVisible(false);
  Apply(pending, window.Controls());
  EXPECT_FALSE(window.download.Visible());
  EXPECT_FALSE(window.speed.Visible());

  window.file.SetPosition(1);
  window.download.SetCaption(u"changed by the window");
  window.download.SetVisible(true);
  pending.SetSpeedText(u"1 KB/s");
  Apply(pending, window.Controls());
  EXPECT_EQ(window.file.Position(), 1);
  EXPECT_EQ(window.file.Max(), 9);
  EXPECT_EQ(window.download.Caption(), u"changed by the window");
  EXPECT_TRUE(window.download.Visible());
  EXPECT_EQ(window.speed.Caption(), u"1 KB/s");
  EXPECT_EQ(window.status.Tag(), 0);  // never set, never touched
}

TEST(WindowRunView, ThePathAfterTheStatusTextTravelsBesideIt) {
  Window window;
  std::u16string argument = u"stale";
  RunControls targets = window.Controls();
  targets.statusArgument = &argument;
  PendingDisplay pending;
  pending.SetStatusKey(-4);
  pending.SetStatusText(u"Downloading data\\x.pak", u"data\\x.pak");
  Apply(pending, targets);
  EXPECT_EQ(argument, u"data\\x.pak");
  pending.SetSpeedText(u"1 KB/s");  // no new status text: the argument stays
  Apply(pending, targets);
  EXPECT_EQ(argument, u"data\\x.pak");
  pending.SetStatusKey(6);
  pending.SetStatusText(u"Download complete, You may start the game");
  Apply(pending, targets);
  EXPECT_EQ(argument, u"");
}

// The worker hands in changes faster than the window thread takes them: they reach the controls
// through one call with the latest values, the buttons come after all of them, and the log holds
// every status text in order.
TEST(WindowRunView, ChangesCoalesceWhileTheWindowIsBusyAndTheLogKeepsEveryStatus) {
  TApplication app;
  Window window;
  RecordingTaskbar taskbar;
  window.taskbar = &taskbar;
  window.start.SetEnabled(false);
  window.check.SetEnabled(false);
  WindowRunView view(window.Controls());
  std::vector<std::u16string> logged;
  SetLogSink([&logged](std::u16string_view line) { logged.emplace_back(line); });
  Signal handed_in;
  std::thread worker([&] {
    for (int i = 0; i < 1000; ++i) {
      PendingDisplay change;
      change.SetTotalPosition(i);
      if (i == 0) change.SetStatusKey(-4);
      change.SetStatusText(
          u"Downloading f" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)), u"f");
      view.Show(change);
    }
    handed_in.Set();
    view.ShowButtons(true);
  });
  handed_in.Await(std::chrono::seconds(30));  // the window thread took none of them so far
  app.RunCallsUntil([&] { return window.start.Enabled(); });
  worker.join();
  SetLogSink(nullptr);

  EXPECT_EQ(taskbar.values, (std::vector<std::pair<int64_t, int64_t>>{{999, 100}}));
  EXPECT_EQ(window.total.Position(), 999);
  EXPECT_EQ(window.status.Caption(), u"Downloading f9");
  EXPECT_EQ(window.status.Tag(), -4);
  EXPECT_TRUE(window.check.Enabled());
  ASSERT_EQ(logged.size(), 1001u);
  EXPECT_EQ(logged[0], u"status -4 Downloading f0");
  EXPECT_EQ(logged[999], u"status -4 Downloading f9");
  EXPECT_EQ(logged[1000], u"buttons enabled");
}

// After showing changes the window rests for a frame: what the worker hands in meanwhile waits
// and is shown, latest values only, when the frame ends; with nothing waiting the next change
// is shown at once. The buttons do not wait for the frame.
TEST(WindowRunView, ProgressReachesTheWindowAtMostOncePerFrame) {
  TApplication app;
  Window window;
  window.start.SetEnabled(false);
  WindowRunView view(window.Controls());
  const auto hand_in = [&view](int64_t position) {
    std::thread([&view, position] {
      PendingDisplay change;
      change.SetTotalPosition(position);
      view.Show(change);
    }).join();
  };
  constexpr uint32_t kFrame = WindowRunView::kFrameMilliseconds;

  hand_in(1);
  app.ProcessMessages();
  EXPECT_EQ(window.total.Position(), 1);
  hand_in(2);
  hand_in(3);
  app.ProcessMessages();
  EXPECT_EQ(window.total.Position(), 1) << "shown while the window rests";
  AdvanceTimers(kFrame - 1);
  EXPECT_EQ(window.total.Position(), 1);
  AdvanceTimers(1);
  EXPECT_EQ(window.total.Position(), 3);

  AdvanceTimers(kFrame);  // the rest after 3 ends with nothing waiting
  hand_in(4);
  app.ProcessMessages();
  EXPECT_EQ(window.total.Position(), 4);

  hand_in(5);  // during the rest after 4
  std::thread worker([&view] { view.ShowButtons(true); });
  app.RunCallsUntil([&] { return window.start.Enabled(); });
  worker.join();
  EXPECT_EQ(window.total.Position(), 5) << "the buttons come after every change before them";
}

}  // namespace
