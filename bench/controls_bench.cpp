// The skinned controls' hot paths: a progress bar repaints on every progress report, and the
// start button's 60-frame strip is cut whenever its picture or frame count changes.
#include <benchmark/benchmark.h>

#include "controls/al_progress_bar.h"
#include "controls/img_btn.h"
#include "support/png_fixtures.h"

namespace {

void BM_ProgressBarPaint(benchmark::State& state) {
  TALProgressBar bar;
  bar.SetBackground(PatternImage(453, 23, false, 1));
  bar.SetBar(PatternImage(453, 23, false, 2));
  bar.SetPeak(PatternImage(15, 23, true, 3));
  bar.SetDecoration(PatternImage(453, 23, true, 4));
  TBitmap surface(453, 23);
  bar.AttachSurface(&surface);
  bar.SetPosition(57);
  for (auto _ : state) {
    bar.Paint();
    benchmark::DoNotOptimize(surface.Scanline(0).data());
  }
  state.SetLabel("goal=<50 us");
}
BENCHMARK(BM_ProgressBarPaint)->Unit(benchmark::kMicrosecond);

void BM_ImgBtnCutSixtyFrames(benchmark::State& state) {
  TImgBtn button;
  button.SetBounds(0, 0, 201, 40);
  button.SetFramesCount(60);
  TPicture strip;
  strip.SetGraphic(std::make_unique<TPngImage>(PatternImage(201, 40 * 60, true, 5)).get());
  for (auto _ : state) {
    button.UpPict().Assign(strip);  // the change notification cuts the frames once
    benchmark::DoNotOptimize(button.Frames(TImgBtn::kUp).size());
  }
  state.SetLabel("goal=<5 ms");
}
BENCHMARK(BM_ImgBtnCutSixtyFrames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
