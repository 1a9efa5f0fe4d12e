#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

#include "support/bitmap_probe.h"
#include "support/png_fixtures.h"
#include "toolkit/canvas.h"
#include "toolkit/headless/manual_clock.h"
#include "toolkit/image.h"
#include "toolkit/picture.h"
#include "toolkit/stretch_blend.h"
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

// Random pixels in which fully clear, fully opaque and partly transparent ones all occur, in runs
// and alone, so that every path of a row-wise draw meets each kind.
TPngImage RandomImage(std::mt19937& random, uint32_t width, uint32_t height, bool alpha) {
  TPngImage image(width, height, alpha);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      auto p = image.Pixel(x, y);
      for (uint8_t& channel : p) channel = static_cast<uint8_t>(random());
      if (alpha && random() % 3 != 0) p[3] = (x / 5 + y) % 2 == 0 ? 0 : 255;
    }
  }
  return image;
}

TBitmap RandomSurface(std::mt19937& random, uint32_t width, uint32_t height, TPixelFormat format) {
  TBitmap surface(width, height, format);
  for (uint32_t y = 0; y < height; ++y)
    for (uint8_t& byte : surface.Scanline(y)) byte = static_cast<uint8_t>(random());
  return surface;
}

TColor ImageColour(const TPngImage& image, uint32_t x, uint32_t y) {
  const auto p = image.Pixel(x, y);
  return {p[0], p[1], p[2], image.HasAlpha() ? p[3] : uint8_t{255}};
}

// Unscaled draws and copies, against the pixel-by-pixel rule they implement: dest and clip partly
// outside the surface, source rectangles partly outside the image, both pixel formats.
TEST(Canvas, UnscaledDrawsAndCopiesMatchThePixelRuleByteForByte) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    const bool alpha = round % 2 == 0;
    const TPixelFormat format = round % 4 < 2 ? TPixelFormat::pf24bit : TPixelFormat::pf32bit;
    const bool target_alpha = format == TPixelFormat::pf32bit;
    const auto width = static_cast<uint32_t>(1 + random() % 40);
    const auto height = static_cast<uint32_t>(1 + random() % 6);
    const TPngImage image = RandomImage(random, width, height, alpha);
    const TBitmap before = RandomSurface(random, 37, 7, format);
    const auto offset = [&](int32_t span) { return static_cast<int32_t>(random() % 60) - span; };
    const TRect clip{offset(10), offset(50), offset(-30), offset(-5)};
    const int32_t left = offset(30);
    const int32_t top = offset(55);
    const TRect dest{left, top, left + static_cast<int32_t>(width),
                     top + static_cast<int32_t>(height)};
    SCOPED_TRACE(testing::Message() << "round " << round);
    const auto inside = [&](int32_t x, int32_t y) {
      return x >= dest.left && x < dest.right && y >= dest.top && y < dest.bottom &&
             x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
    };

    TBitmap drawn = before;
    TCanvas canvas;
    canvas.SetSurface(&drawn, 0, 0, clip);
    canvas.StretchDraw(dest, image);
    TBitmap expected = before;
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 37; ++x) {
        if (!inside(x, y)) continue;
        uint8_t* pixel = expected.Scanline(static_cast<uint32_t>(y)).data() +
                         static_cast<size_t>(x) * expected.BytesPerPixel();
        BlendPixel(pixel, target_alpha,
                   ImageColour(image, static_cast<uint32_t>(x - dest.left),
                               static_cast<uint32_t>(y - dest.top)));
      }
    for (uint32_t y = 0; y < 7; ++y)
      ASSERT_TRUE(std::ranges::equal(drawn.Scanline(y), expected.Scanline(y))) << "draw, row " << y;

    // A copy from a source rectangle that starts at a random place, possibly off the image.
    const int32_t sx = static_cast<int32_t>(random() % 10) - 3;
    const int32_t sy = static_cast<int32_t>(random() % 4) - 1;
    const TRect source_rect{sx, sy, sx + dest.Width(), sy + dest.Height()};
    TBitmap copied = before;
    canvas.SetSurface(&copied, 0, 0, clip);
    canvas.CopyRect(dest, image, source_rect);
    TBitmap bitmap_source = RandomSurface(
        random, width, height, round % 3 == 0 ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
    TBitmap copied_bitmap = before;
    canvas.SetSurface(&copied_bitmap, 0, 0, clip);
    canvas.CopyRect(dest, bitmap_source, source_rect);
    TBitmap expected_copy = before;
    TBitmap expected_bitmap_copy = before;
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 37; ++x) {
        const int64_t ix = int64_t{x} - dest.left + sx;
        const int64_t iy = int64_t{y} - dest.top + sy;
        if (!inside(x, y) || ix < 0 || iy < 0 || ix >= width || iy >= height) continue;
        const auto ux = static_cast<uint32_t>(x);
        const auto uy = static_cast<uint32_t>(y);
        TColor colour = ImageColour(image, static_cast<uint32_t>(ix), static_cast<uint32_t>(iy));
        colour.a = 255;
        expected_copy.SetPixel(ux, uy, colour);
        expected_bitmap_copy.SetPixel(
            ux, uy, bitmap_source.Pixel(static_cast<uint32_t>(ix), static_cast<uint32_t>(iy)));
      }
    for (uint32_t y = 0; y < 7; ++y) {
      ASSERT_TRUE(std::ranges::equal(copied.Scanline(y), expected_copy.Scanline(y)))
          << "image copy, row " << y;
      ASSERT_TRUE(std::ranges::equal(copied_bitmap.Scanline(y), expected_bitmap_copy.Scanline(y)))
          << "bitmap copy, row " << y;
    }
  }
}

// Drawing prepares an image's pixels once; each way of changing them is seen by the next draw.
TEST(Canvas, ADrawShowsTheImageAsItIsNowAfterEveryKindOfChange) {
  const auto drawn_colour = [](const TPngImage& image) {
    TBitmap surface = SentinelSurface(2, 1);
    TCanvas(surface).StretchDraw(
        {0, 0, static_cast<int32_t>(image.Width()), static_cast<int32_t>(image.Height())}, image);
    return surface.Pixel(0, 0);
  };
  TPngImage image = SolidImage(2, 1, {10, 20, 30, 255}, true);
  EXPECT_EQ(drawn_colour(image), (TColor{10, 20, 30, 255}));
  image.Scanline(0)[0] = 40;
  EXPECT_EQ(drawn_colour(image), (TColor{40, 20, 30, 255}));
  image.Pixel(0, 0)[3] = 0;  // clear: the sentinel shows through
  EXPECT_EQ(drawn_colour(image), kSentinel);
  image.RemoveAlpha();
  EXPECT_EQ(drawn_colour(image), (TColor{40, 20, 30, 255}));
  const TPngImage copy = image;  // shares what was prepared, and keeps it when image changes
  image = SolidImage(2, 1, {50, 60, 70, 255});
  EXPECT_EQ(drawn_colour(image), (TColor{50, 60, 70, 255}));
  EXPECT_EQ(drawn_colour(copy), (TColor{40, 20, 30, 255}));
  image.Pixel(0, 0)[0] = 80;
  image.Crop(1, 1);
  EXPECT_EQ(drawn_colour(image), (TColor{80, 60, 70, 255}));
  TMemoryStream stream;
  SolidImage(1, 1, {90, 91, 92, 255}).SaveToStream(stream);
  stream.Seek(0);
  image.LoadFromStream(stream);
  EXPECT_EQ(drawn_colour(image), (TColor{90, 91, 92, 255}));
}

// A button shows its frames by assigning copies of them: whichever copy is drawn first prepares
// the pixels for every copy, so that no frame is prepared again at every showing, and a copy
// that changes afterwards prepares its own pixels without touching the others'.
TEST(Canvas, CopiesShareWhatAnyOfThemPreparedUntilOneChanges) {
  const auto drawn_colour = [](const TPngImage& image) {
    TBitmap surface = SentinelSurface(1, 1);
    TCanvas(surface).StretchDraw({0, 0, 1, 1}, image);
    return surface.Pixel(0, 0);
  };
  for (const bool alpha : {false, true}) {
    SCOPED_TRACE(alpha ? "with alpha" : "opaque");
    TPngImage frame = SolidImage(1, 1, {10, 20, 30, 255}, alpha);
    TPngImage shown = frame;  // copied before anything was prepared
    EXPECT_EQ(drawn_colour(shown), (TColor{10, 20, 30, 255}));
    EXPECT_EQ(frame.PreparedFor(TPixelFormat::pf24bit), shown.PreparedFor(TPixelFormat::pf24bit))
        << "the copy's draw prepared the frame too";
    const TPngImage again = frame;
    EXPECT_EQ(again.PreparedFor(TPixelFormat::pf24bit), shown.PreparedFor(TPixelFormat::pf24bit));

    shown.Scanline(0)[0] = 40;  // the shown copy changes: the frame and its other copy do not
    EXPECT_EQ(drawn_colour(shown), (TColor{40, 20, 30, 255}));
    EXPECT_EQ(drawn_colour(frame), (TColor{10, 20, 30, 255}));
    EXPECT_EQ(drawn_colour(again), (TColor{10, 20, 30, 255}));
    frame.Pixel(0, 0)[1] = 50;  // and the other way round
    EXPECT_EQ(drawn_colour(frame), (TColor{10, 50, 30, 255}));
    EXPECT_EQ(drawn_colour(again), (TColor{10, 20, 30, 255}));
    EXPECT_EQ(drawn_colour(shown), (TColor{40, 20, 30, 255}));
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
