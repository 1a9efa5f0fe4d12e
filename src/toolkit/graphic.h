#pragma once

#include <cstdint>
#include <memory>

class TBitmap;
struct TRect;

// An image a picture can hold and a canvas can draw: the PNG image and the bitmap are graphics.
class TGraphic {
 public:
  TGraphic() = default;
  virtual ~TGraphic() = default;

  virtual uint32_t Width() const = 0;
  virtual uint32_t Height() const = 0;
  bool Empty() const { return Width() == 0 || Height() == 0; }
  virtual std::unique_ptr<TGraphic> Clone() const = 0;
  // Draws the whole graphic scaled into dest on target, blended by the graphic's own
  // transparency, touching no pixel outside clip. dest and clip are in target's coordinates.
  virtual void StretchDrawOn(TBitmap& target, const TRect& dest, const TRect& clip) const = 0;

 protected:
  TGraphic(const TGraphic&) = default;
  TGraphic& operator=(const TGraphic&) = default;
};
