#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

#include "support/bitmap_probe.h"
#include "support/png_fixtures.h"
#include "toolkit/canvas.h"
#include "toolkit/headless/manual_clock.h"
#include "toolkit/image.h"
#include "toolkit/picture.h"
#include "toolkit/timer.h"

namespace {

TEST(Bitmap, StoresBgrOrBgraAndKeepsSharedPixelsOnResize) {
  for (const auto format : {TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
    TBitmap bitmap(3, 2, format);
    bitmap.SetPixel(1, 1, {10, 20, 30, 40});
    const auto p = bitmap.Scanline(1).subspan(bitmap.BytesPerPixel(), bitmap.BytesPerPixel());
    EXPECT_EQ(p[0], 30);
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[2], 10);
    if (format == TPixelFormat::pf32bit) {
      EXPECT_EQ(p[3], 40);
    }
    EXPECT_EQ(bitmap.Stride() % 4, 0u);

    bitmap.SetSize(5, 3);
    const uint8_t alpha = format == TPixelFormat::pf32bit ? 40 : 255;
    EXPECT_EQ(bitmap.Pixel(1, 1), (TColor{10, 20, 30, alpha}));
    EXPECT_EQ(bitmap.Pixel(4, 2),
              (TColor{0, 0, 0, static_cast<uint8_t>(format == TPixelFormat::pf32bit ? 0 : 255)}));
    bitmap.SetSize(1, 1);
    bitmap.SetSize(2, 2);
    EXPECT_EQ(bitmap.Pixel(1, 1).r, 0) << "pixels cut off by a smaller size are gone";
  }
}

TEST(PngImageEditing, CropKeepsTheTopLeftAndRemoveAlphaKeepsStoredColours) {
  const TPngImage source = PatternImage(6, 5, true, 3);
  TPngImage cropped = source;
  cropped.Crop(4, 2);
  ASSERT_EQ(cropped.Width(), 4u);
  ASSERT_EQ(cropped.Height(), 2u);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 4; ++x)
      EXPECT_TRUE(std::ranges::equal(cropped.Pixel(x, y), source.Pixel(x, y)));
  cropped.Crop(100, 100);
  EXPECT_EQ(cropped.Width(), 4u) << "a larger crop keeps the image";

  TPngImage opaque = source;
  opaque.RemoveAlpha();
  ASSERT_FALSE(opaque.HasAlpha());
  for (uint32_t y = 0; y < 5; ++y)
    for (uint32_t x = 0; x < 6; ++x)
      EXPECT_TRUE(std::ranges::equal(opaque.Pixel(x, y), source.Pixel(x, y).first(3)));
}

TEST(Canvas, StretchDrawScalesAndBlendsByAlphaInsideTheClip) {
  TPngImage image(2, 1, true);
  image.Pixel(0, 0)[0] = 200;  // left: red at alpha 0 (invisible)
  auto right = image.Pixel(1, 0);
  right[0] = 200;
  right[3] = 128;  // right: red at half alpha
  TBitmap surface = SentinelSurface(8, 4);
  TCanvas canvas;
  canvas.SetSurface(&surface, 2, 1, {0, 0, 3, 2});  // origin (2, 1), clipped to 3 x 2
  canvas.StretchDraw({0, 0, 4, 2}, image);
  const TColor half{static_cast<uint8_t>((200 * 128 + 1 * 127 + 127) / 255),
                    static_cast<uint8_t>((254 * 127 + 127) / 255),
                    static_cast<uint8_t>((3 * 127 + 127) / 255), 255};
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      const bool blended = (x == 4) && (y == 1 || y == 2);  // source column 1, inside the clip
      EXPECT_EQ(surface.Pixel(x, y), blended ? half : kSentinel) << x << "," << y;
    }
}

TEST(Canvas, CopyRectReplacesWithoutBlendingAndReadsNothingOutsideTheSource) {
  const TPngImage image = SolidImage(3, 3, {9, 8, 7, 0}, true);
  TBitmap surface = SentinelSurface(4, 4, TPixelFormat::pf32bit);
  TCanvas canvas(surface);
  canvas.CopyRect({1, 1, 4, 4}, image, {1, 1, 4, 4});  // source column and row 3 do not exist
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      const bool copied = x >= 1 && x <= 2 && y >= 1 && y <= 2;
      EXPECT_EQ(surface.Pixel(x, y), (copied ? TColor{9, 8, 7, 255} : kSentinel)) << x << "," << y;
    }
}

TEST(Picture, AssignCopiesAndEveryChangeNotifies) {
  TPicture picture;
  std::vector<TObject*> senders;
  picture.OnChange = [&](TObject* sender) { senders.push_back(sender); };
  TBitmap bitmap(4, 3);
  picture.SetGraphic(&bitmap);
  bitmap.SetSize(9, 9);
  EXPECT_EQ(picture.Width(), 4u) << "the picture holds its own copy";
  EXPECT_EQ(picture.Png(), nullptr);
  TPicture other;
  other.SetGraphic(std::make_unique<TPngImage>(2, 2, false).get());
  picture.Assign(other);
  ASSERT_NE(picture.Png(), nullptr);
  EXPECT_NE(picture.Graphic(), other.Graphic());
  picture.Clear();
  EXPECT_TRUE(picture.Empty());
  EXPECT_EQ(senders, (std::vector<TObject*>{&picture, &picture, &picture}));
}

TEST(Image, PaintsItsPictureAtItsBoundsAndAutoSizeTakesThePictureSize) {
  TImage image;
  image.SetBounds(1, 2, 10, 10);
  image.SetAutoSize(true);
  const TPngImage png = SolidImage(3, 2, {50, 60, 70, 255});
  image.Picture().SetGraphic(&png);
  EXPECT_EQ(image.BoundsRect(), (TRect{1, 2, 4, 4}));
  TBitmap surface = SentinelSurface(6, 6);
  image.AttachSurface(&surface);
  image.Update();
  EXPECT_FALSE(image.Invalidated());
  for (uint32_t y = 0; y < 6; ++y)
    for (uint32_t x = 0; x < 6; ++x) {
      const bool inside = x >= 1 && x < 4 && y >= 2 && y < 4;
      EXPECT_EQ(surface.Pixel(x, y), (inside ? TColor{50, 60, 70, 255} : kSentinel));
    }
}

TEST(Control, ALeftPressAndReleaseInsideIsAClick) {
  TControl control;
  control.SetBounds(0, 0, 10, 10);
  int clicks = 0;
  control.OnClick = [&](TObject*) { ++clicks; };
  control.MouseDown(TMouseButton::mbLeft, ssLeft, 1, 1);
  control.MouseUp(TMouseButton::mbLeft, 0, 9, 9);
  control.MouseDown(TMouseButton::mbLeft, ssLeft, 1, 1);
  control.MouseUp(TMouseButton::mbLeft, 0, 10, 5);  // released outside
  control.MouseDown(TMouseButton::mbRight, ssRight, 1, 1);
  control.MouseUp(TMouseButton::mbRight, 0, 1, 1);
  EXPECT_EQ(clicks, 1);
}

TEST(Timer, TicksOnTheManualClockWhileEnabledWithAnInterval) {
  TTimer timer;
  int ticks = 0;
  timer.OnTimer = [&](TObject* sender) {
    EXPECT_EQ(sender, &timer);
    ++ticks;
  };
  timer.SetInterval(30);
  AdvanceTimers(89);
  EXPECT_EQ(ticks, 2);
  AdvanceTimers(1);
  EXPECT_EQ(ticks, 3);
  timer.SetEnabled(false);
  AdvanceTimers(300);
  EXPECT_EQ(ticks, 3);
  timer.SetEnabled(true);
  timer.SetInterval(0);
  AdvanceTimers(300);
  EXPECT_EQ(ticks, 3) << "interval 0 does not run";
  timer.SetInterval(10);
  timer.OnTimer = [&](TObject*) {
    ++ticks;
    timer.SetEnabled(false);  // a tick may stop its own timer
  };
  AdvanceTimers(100);
  EXPECT_EQ(ticks, 4);
}

}  // namespace
