// The shapes of the window pair, computed from a form's controls and pictures: the foreground's
// region and the background's premultiplied pixels.
#include "app/window_shape.h"

#include <gtest/gtest.h>

#include "controls/img_btn.h"
#include "support/png_fixtures.h"
#include "support/window_fixture.h"
#include "toolkit/exception.h"
#include "toolkit/image.h"
#include "toolkit/label.h"
#include "toolkit/panel.h"

namespace {

TEST(WindowShape, PicturesWithoutAlphaAreNotCutAndXorTogglesOverlaps) {
  TForm form;
  form.SetBounds(0, 0, 100, 50);
  auto* background = form.AddControl<TImage>(u"background");
  background->SetBounds(0, 0, 100, 50);
  auto* panel = form.AddControl<TPanel>(u"panel");
  panel->SetBounds(90, 0, 40, 10);
  panel->SetVisible(false);
  auto* opaque = form.AddControl<TImgBtn>(u"opaque");
  opaque->SetAutoSize(true);
  opaque->SetBounds(0, 0, 10, 10);
  TPngImage no_alpha = PatternImage(10, 10, false, 1);
  opaque->Picture().SetGraphic(&no_alpha);
  auto* cut = form.AddControl<TImgBtn>(u"cut");
  cut->SetAutoSize(true);
  cut->SetBounds(20, 0, 10, 10);
  TPngImage clear = SkinPicture(10, 10, 2);
  cut->Picture().SetGraphic(&clear);
  auto* label = form.AddControl<TLabel>(u"label");
  label->SetBounds(20, 0, 10, 1);  // drawn over the cut row: its rectangle is added first

  const TRegion region = ForegroundRegion(form, *background, *panel);
  EXPECT_TRUE(region.Contains(0, 0));  // no alpha: the whole rectangle
  EXPECT_TRUE(region.Contains(9, 9));
  EXPECT_FALSE(region.Contains(20, 5));  // alpha 0 on the border of "cut"
  EXPECT_TRUE(region.Contains(21, 5));
  EXPECT_TRUE(region.Contains(20, 0));    // the label added its rectangle after the cut
  EXPECT_TRUE(region.Contains(95, 5));    // the hidden panel
  EXPECT_FALSE(region.Contains(50, 30));  // background adds nothing
}

TEST(WindowShape, PremultipliesWithMulDivRoundingAndRefusesImagesWithoutAlpha) {
  TPngImage image(3, 1, true);
  const uint8_t pixels[] = {200, 100, 1, 128, 255, 255, 255, 0, 10, 20, 30, 255};
  std::copy(std::begin(pixels), std::end(pixels), image.Scanline(0).begin());
  const TBitmap premultiplied = PremultipliedPixels(image);
  // 200 * 128 / 255 = 100.39 -> 100; 100 * 128 / 255 = 50.2 -> 50; 1 * 128 / 255 = 0.50 -> 1.
  EXPECT_EQ(premultiplied.Pixel(0, 0), (TColor{100, 50, 1, 128}));
  EXPECT_EQ(premultiplied.Pixel(1, 0), (TColor{0, 0, 0, 0}));
  EXPECT_EQ(premultiplied.Pixel(2, 0), (TColor{10, 20, 30, 255}));
  EXPECT_EQ(premultiplied.Scanline(0)[0], 1);  // blue first
  EXPECT_THROW(PremultipliedPixels(PatternImage(2, 2, false, 1)), Exception);
}

}  // namespace
