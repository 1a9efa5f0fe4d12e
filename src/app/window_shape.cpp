#include "app/window_shape.h"

#include "controls/img_btn.h"
#include "toolkit/exception.h"

namespace {

// Each alpha-0 pixel of the button's picture leaves the region (or, where it lay outside, joins
// it: the exclusive or the system's region calls do).
void CutClearPixels(TRegion& region, const TImgBtn& button) {
  const TPngImage* png = button.Picture().Png();
  if (!png || !png->HasAlpha()) return;
  for (uint32_t y = 0; y < png->Height(); ++y) {
    const auto row = png->Scanline(y);
    for (uint32_t x = 0; x < png->Width(); ++x) {
      if (row[static_cast<size_t>(x) * 4 + 3] == 0)
        region.XorPixel(button.Left() + static_cast<int32_t>(x),
                        button.Top() + static_cast<int32_t>(y));
    }
  }
}

uint8_t Premultiply(uint8_t colour, uint8_t alpha) {
  // MulDiv(colour, alpha, 255): the exact quotient rounded to nearest.
  return static_cast<uint8_t>((unsigned{colour} * alpha * 2 + 255) / 510);
}

}  // namespace

TRegion ForegroundRegion(const TForm& form, const TControl& background, const TControl& panel) {
  TRegion region(form.Width(), form.Height());
  region.AddRect(panel.BoundsRect());
  for (size_t i = 0; i < form.ControlCount(); ++i) {
    const TControl& control = *form.Control(i);
    if (!control.Visible() || &control == &background) continue;
    region.AddRect(control.BoundsRect());
    if (const auto* button = dynamic_cast<const TImgBtn*>(&control))
      CutClearPixels(region, *button);
  }
  return region;
}

TBitmap PremultipliedPixels(const TPngImage& image) {
  if (!image.HasAlpha())
    throw Exception(u"The background image has no alpha channel: it must be an RGBA PNG.");
  TBitmap pixels(image.Width(), image.Height(), TPixelFormat::pf32bit);
  for (uint32_t y = 0; y < image.Height(); ++y) {
    const auto source = image.Scanline(y);
    const auto target = pixels.Scanline(y);
    for (size_t x = 0; x < image.Width(); ++x) {
      const uint8_t* rgba = &source[x * 4];
      uint8_t* bgra = &target[x * 4];
      bgra[0] = Premultiply(rgba[2], rgba[3]);
      bgra[1] = Premultiply(rgba[1], rgba[3]);
      bgra[2] = Premultiply(rgba[0], rgba[3]);
      bgra[3] = rgba[3];
    }
  }
  return pixels;
}

TRegion DragAreaMask(const TForm& form) {
  TRegion mask(form.Width(), form.Height());
  for (size_t i = 0; i < form.ControlCount(); ++i) {
    const TControl& control = *form.Control(i);
    if (control.Visible() && control.Tag() != 0 && !dynamic_cast<const TImgBtn*>(&control))
      mask.AddRect(control.BoundsRect());
  }
  return mask;
}
