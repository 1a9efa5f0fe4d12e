// The launcher window's hot paths on the headless backend: one frame of the start button's
// animation (its timer tick and the repaint of its rectangle), and a worker's display apply
// with every value changed.
#include <benchmark/benchmark.h>

#include "app/main_form.h"
#include "app/window_run_view.h"
#include "core/launcher_folder.h"
#include "core/pending_display.h"
#include "core/settings.h"
#include "support/recording_shell.h"
#include "support/scripted_dialogs.h"
#include "support/temp_folder.h"
#include "support/window_fixture.h"
#include "toolkit/headless/headless_window.h"
#include "toolkit/headless/manual_clock.h"

namespace {

// Both windows on a skin of the real sizes; the worker's server refuses at once, so it ends
// with both buttons enabled and the start button animating.
struct OpenWindow {
  OpenWindow() {
    SetLauncherFolder(game.Path());
    skin.Install({u"", u"http://127.0.0.1:9/", u"", u"1", u"0", u"system\\game.exe"});
    CreateForm(MainForm);
    CreateForm(MainFormFG);
    MainFormFG->worker->WaitFor();
    HeadlessWindowOf(*MainFormFG).PaintInvalid();
  }
  ~OpenWindow() {
    app.DestroyForms();
    MainForm = MainFormFG = nullptr;
    SetLauncherFolder(u"");
  }

  TempFolder game;
  ScriptedDialogs dialogs;
  RecordingShell shell;
  SkinFixture skin;
  TApplication app;
};

void BM_StartButtonAnimationFrame(benchmark::State& state) {
  OpenWindow window;
  HeadlessWindow& foreground = HeadlessWindowOf(*MainFormFG);
  int64_t painted_pixels = 0;
  for (auto _ : state) {
    AdvanceTimers(30);
    foreground.PaintInvalid();
    for (const TRect& area : foreground.Painted()) painted_pixels += area.Width() * area.Height();
  }
  state.counters["pixels/frame"] =
      benchmark::Counter(static_cast<double>(painted_pixels), benchmark::Counter::kAvgIterations);
  state.SetLabel("goal=<0.5 ms");
}
BENCHMARK(BM_StartButtonAnimationFrame)->Unit(benchmark::kMillisecond);

// With repaint: the apply only marks areas; the window thread paints them afterwards.
void ApplyAllValues(benchmark::State& state, bool repaint) {
  OpenWindow window;
  TMainForm& form = *MainFormFG;
  RecordingShell::Taskbar taskbar;
  TaskbarProgress* taskbar_slot = &taskbar;
  const RunControls controls{
      form.lblStatus,      form.downloadStatus, form.speedStatus,  form.file_progress,
      form.total_progress, form.StartBtn,       form.FullCheckBtn, nullptr,
      &taskbar_slot};
  int64_t step = 0;
  for (auto _ : state) {
    PendingDisplay pending;
    ++step;
    pending.SetTransferLabelsVisible(step % 2 == 0);
    pending.SetStatusKey(-4);
    pending.SetStatusText(u"Downloading data\\maps\\world" +
                          std::u16string(1, static_cast<char16_t>(u'0' + step % 10)));
    pending.SetFilePosition(step * 1000 % 9000);
    pending.SetFileMax(9000);
    pending.SetTotalPosition(step * 7 % 1000000);
    pending.SetTotalMax(1000000 + step % 2);
    pending.SetDownloadText(step % 2 ? u"1.5 MB of 3.0 MB (50%)" : u"1.6 MB of 3.0 MB (53%)");
    pending.SetSpeedText(step % 2 ? u"1.2 MB/s" : u"1.3 MB/s");
    WindowRunView::Apply(pending, controls);
    if (repaint) HeadlessWindowOf(form).PaintInvalid();
    taskbar.values.clear();
  }
}

void BM_ApplyDisplayAllValues(benchmark::State& state) {
  ApplyAllValues(state, false);
  state.SetLabel("goal=<100 us");
}
BENCHMARK(BM_ApplyDisplayAllValues)->Unit(benchmark::kMicrosecond);

void BM_ApplyDisplayAllValuesAndRepaint(benchmark::State& state) { ApplyAllValues(state, true); }
BENCHMARK(BM_ApplyDisplayAllValuesAndRepaint)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
