#pragma once

#include "toolkit/bitmap.h"
#include "toolkit/form.h"
#include "toolkit/png_image.h"
#include "toolkit/region.h"

// The shapes that make two windows read as one skinned window; plain computations over the
// form's controls and pictures, done once at start-up.

// The foreground window's region: panel's rectangle (though the panel is hidden), then, in index
// order, the rectangle of every visible control but background; for an image button whose
// displayed picture is a PNG with alpha, each of its pixels with alpha 0 is toggled out (an
// exclusive or of its 1 x 1 square). Pictures without alpha are not cut.
TRegion ForegroundRegion(const TForm& form, const TControl& background, const TControl& panel);

// The background window's pixels: 32-bit B, G, R, A with the colours premultiplied by alpha,
// rounded to nearest as MulDiv rounds. Raises Exception for an image without an alpha channel,
// whose alpha is not there to read.
TBitmap PremultipliedPixels(const TPngImage& image);

// The drag areas of the foreground window: every visible control with a non-zero Tag that is
// not an image button (the labels and the bars).
TRegion DragAreaMask(const TForm& form);
