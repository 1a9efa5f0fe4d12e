#include "controls/al_progress_bar.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

#include "support/bitmap_probe.h"

namespace {

constexpr TColor kBack{10, 20, 30, 255};
constexpr TColor kBar{200, 0, 0, 255};
constexpr TColor kPeak{0, 0, 250, 255};
constexpr TColor kDecor{90, 90, 9, 255};

// A bar on a surface one pixel larger on every side, so that painting outside shows.
class ProgressBarTest : public ::testing::Test {
 protected:
  void Build(int32_t width, int32_t height) {
    bar.SetBackground(SolidImage(width, height, kBack));
    bar.SetBar(SolidImage(width, height, kBar));
    bar.SetLeft(1);
    bar.SetTop(1);
    surface = SentinelSurface(width + 2, height + 2);
    bar.AttachSurface(&surface);
  }
  // Pixel (x, y) of the control.
  TColor At(int32_t x, int32_t y) const { return surface.Pixel(x + 1, y + 1); }
  // Columns of row y, from the left, that show the bar colour.
  std::vector<int32_t> Columns(int32_t y, TColor colour) const {
    std::vector<int32_t> found;
    for (int32_t x = 0; x < bar.Width(); ++x)
      if (At(x, y) == colour) found.push_back(x);
    return found;
  }
  std::vector<int32_t> Rows(int32_t x, TColor colour) const {
    std::vector<int32_t> found;
    for (int32_t y = 0; y < bar.Height(); ++y)
      if (At(x, y) == colour) found.push_back(y);
    return found;
  }
  static std::vector<int32_t> Range(int32_t from, int32_t to) {
    std::vector<int32_t> values;
    for (int32_t v = from; v < to; ++v) values.push_back(v);
    return values;
  }
  void ExpectFrameUntouched() const {
    for (uint32_t x = 0; x < surface.Width(); ++x) {
      EXPECT_EQ(surface.Pixel(x, 0), kSentinel);
      EXPECT_EQ(surface.Pixel(x, surface.Height() - 1), kSentinel);
    }
  }

  TALProgressBar bar;
  TBitmap surface;
};

TEST_F(ProgressBarTest, TheDefaultControlDrawsOnlyTheBackground) {
  EXPECT_EQ(bar.Width(), 200);
  EXPECT_EQ(bar.Height(), 20);
  EXPECT_EQ(bar.Max(), 100);
  EXPECT_EQ(bar.Direction(), TProgressDirection::pdLeftToRight);
  Build(200, 20);
  bar.SetPeak(SolidImage(5, 5, kPeak));
  for (int32_t y = 0; y < 20; ++y) EXPECT_EQ(Columns(y, kBack).size(), 200u);
  ExpectFrameUntouched();
}

struct Fill {
  int32_t width;
  int64_t min, position, max;
  int32_t w;
};

TEST_F(ProgressBarTest, TheFillLengthIsTruncatedAndCappedAtTheLength) {
  constexpr int64_t kBig = int64_t{10} << 32;  // above 4 GiB
  constexpr int64_t kLow = std::numeric_limits<int64_t>::min();
  constexpr int64_t kHigh = std::numeric_limits<int64_t>::max();
  const std::vector<Fill> cases = {
      {453, 0, 50, 100, 226},        {100, 0, 1, 3, 33},
      {453, 0, 99, 100, 448},        {453, 0, 100, 100, 453},
      {453, 0, 250, 100, 453},       {453, 0, kBig / 2, kBig, 226},
      {453, 0, kBig - 1, kBig, 452}, {453, 0, 0, 100, 0},
      {453, 50, 40, 100, 0},         {453, 0, 50, 0, 0},
      {453, -100, 0, 100, 226},      {100, kLow, kHigh, kHigh, 100},
      {100, kLow, 0, kHigh, 50},  // beyond 64 bits: computed exactly, not wrapped
  };
  for (const auto& c : cases) {
    Build(c.width, 6);
    bar.SetMin(c.min);
    bar.SetMax(c.max);
    bar.SetPosition(c.position);
    EXPECT_EQ(bar.FillLength(), c.w) << c.position << " of " << c.min << ".." << c.max;
    EXPECT_EQ(Columns(3, kBar), Range(0, c.w)) << c.position;
    EXPECT_EQ(Columns(3, kBack), Range(c.w, c.width)) << c.position;
  }
}

TEST_F(ProgressBarTest, ThePeakRidesOnTheEndAndIsNarrowerForAnOddWidth) {
  Build(453, 23);
  bar.SetPeak(SolidImage(7, 5, kPeak));
  bar.SetPeakX(-10);
  bar.SetPosition(99);  // w = 448: peak from 448 - 3 - 10 to 448 + 3 - 10, rows 9 to 13
  EXPECT_EQ(Columns(11, kPeak), Range(435, 441));
  EXPECT_EQ(Rows(437, kPeak), Range(9, 14));
  EXPECT_EQ(Columns(5, kBar), Range(0, 448));
  bar.SetPeakY(2);
  EXPECT_EQ(Rows(437, kPeak), Range(11, 16));
  for (const int64_t full : {100, 250}) {
    bar.SetPosition(full);
    for (int32_t y = 0; y < 23; ++y) EXPECT_EQ(Columns(y, kBar).size(), 453u) << full;
  }
  ExpectFrameUntouched();
}

TEST_F(ProgressBarTest, RightToLeftWithNothingFilledCentresThePeakOnTheRightEdge) {
  Build(100, 9);
  bar.SetPeak(SolidImage(6, 3, kPeak));
  bar.SetMax(1000);
  bar.SetProgressDirection(TProgressDirection::pdRightToLeft);
  bar.SetPosition(5);  // 500 / 1000: w = 0
  EXPECT_EQ(Columns(4, kPeak), Range(97, 100));
  EXPECT_TRUE(Columns(4, kBar).empty());
  bar.SetPosition(500);  // w = 50: bar from 50, peak 47 to 53
  EXPECT_EQ(Columns(1, kBar), Range(50, 100));
  EXPECT_EQ(Columns(4, kPeak), Range(47, 53));
  ExpectFrameUntouched();
}

TEST_F(ProgressBarTest, VerticalBarsFillFromTheirEdge) {
  struct Case {
    TProgressDirection direction;
    std::vector<int32_t> bar_rows, peak_rows;
  };
  const std::vector<Case> cases = {
      {TProgressDirection::pdTopToBottom, Range(0, 20), Range(19, 21)},
      {TProgressDirection::pdBottomToTop, Range(30, 50), Range(29, 31)},
  };
  for (const auto& c : cases) {
    Build(10, 50);
    bar.SetPeak(SolidImage(5, 3, kPeak));  // odd height 3: 2 rows along the bar
    bar.SetProgressDirection(c.direction);
    bar.SetPosition(40);  // w = 20 of 50
    EXPECT_EQ(Rows(0, kBar), c.bar_rows);
    EXPECT_EQ(Rows(4, kPeak), c.peak_rows);
    EXPECT_EQ(Columns(c.peak_rows[0], kPeak), Range(2, 7));
  }
}

TEST_F(ProgressBarTest, TheDecorationIsDrawnLastAtItsOffset) {
  Build(20, 6);
  bar.SetPosition(100);
  bar.SetDecoration(SolidImage(3, 2, kDecor));
  bar.SetDecorX(15);
  bar.SetDecorY(-1);
  EXPECT_EQ(Columns(0, kDecor), Range(15, 18));
  EXPECT_TRUE(Columns(1, kDecor).empty());
  EXPECT_EQ(Columns(1, kBar), Range(0, 20));
  ExpectFrameUntouched();
}

TEST_F(ProgressBarTest, SetBackgroundResizesAndDropsTransparencyInPlaceLoadingDoesNeither) {
  bar.SetBackground(SolidImage(30, 8, {200, 100, 0, 128}, true));
  EXPECT_EQ(bar.Width(), 30);
  EXPECT_EQ(bar.Height(), 8);
  EXPECT_FALSE(bar.Background().HasAlpha());
  surface = SentinelSurface(32, 10);
  bar.AttachSurface(&surface);
  bar.Paint();
  EXPECT_EQ(surface.Pixel(29, 7), (TColor{200, 100, 0, 255})) << "stored colour, nothing blended";

  bar.Background() = SolidImage(5, 5, {200, 100, 0, 128}, true);
  EXPECT_EQ(bar.Width(), 30);
  EXPECT_TRUE(bar.Background().HasAlpha());
}

TEST_F(ProgressBarTest, ASemiTransparentBackgroundBlendsOverThePreviousPaint) {
  bar.SetBounds(0, 0, 4, 2);
  bar.Background() = SolidImage(4, 2, {200, 100, 0, 128}, true);  // as a form loads it
  surface = SentinelSurface(4, 2);
  bar.AttachSurface(&surface);
  bar.Paint();  // over the new buffer's black
  EXPECT_EQ(surface.Pixel(3, 1), (TColor{100, 50, 0, 255}));
  bar.Paint();
  EXPECT_EQ(surface.Pixel(3, 1), (TColor{150, 75, 0, 255}));
}

TEST_F(ProgressBarTest, WithoutABarImageOnlyTheBarIsMissing) {
  bar.SetBounds(0, 0, 40, 5);
  bar.Background() = SolidImage(40, 5, kBack);
  bar.SetPeak(SolidImage(3, 3, kPeak));
  surface = SentinelSurface(42, 7);
  bar.SetLeft(1);
  bar.SetTop(1);
  bar.AttachSurface(&surface);
  bar.SetPosition(50);
  EXPECT_EQ(Columns(2, kPeak), Range(19, 21));
  EXPECT_EQ(Columns(2, kBack).size(), 38u);
  bar.SetBar(SolidImage(10, 5, kBar));  // smaller than the control: reveals what it has
  EXPECT_EQ(Columns(0, kBar), Range(0, 10));
  EXPECT_EQ(Columns(0, kBack), Range(10, 40));
}

}  // namespace
