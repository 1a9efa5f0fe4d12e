#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "toolkit/graphic.h"
#include "toolkit/row_blend.h"
#include "toolkit/stream.h"

// A decoded PNG image held as 8-bit truecolour rows: 3 bytes per pixel (R, G, B) or, with an
// alpha channel, 4 (R, G, B, A). Palette, greyscale, 16-bit and tRNS images are converted to that
// form on loading, so every row has exactly the layout that Scanline promises.
class TPngImage : public TGraphic {
 public:
  TPngImage() = default;
  TPngImage(const TPngImage&) = default;
  TPngImage& operator=(const TPngImage&) = default;
  // A blank (all zero) image of this size.
  TPngImage(uint32_t width, uint32_t height, bool alpha);

  // Reads one PNG file from the stream's position: its signature, its chunks and IEND, and
  // nothing after. Throws Exception with a message that says what is wrong when the bytes are
  // not a PNG, are cut short or describe an image larger than kMaxPixels; the image is then
  // left empty.
  void LoadFromStream(TStream& stream);
  // Writes the image as one PNG file at the stream's position.
  void SaveToStream(TStream& stream) const;

  uint32_t Width() const override { return width_; }
  uint32_t Height() const override { return height_; }
  bool HasAlpha() const { return alpha_; }
  size_t BytesPerPixel() const { return alpha_ ? 4 : 3; }
  // Row y (0 at the top), Width() * BytesPerPixel() bytes. The writable forms are for filling
  // the image before drawing it: drawing prepares the pixels once (PreparedFor) and prepares
  // them again only after a call of a member that may change them, such as these.
  std::span<uint8_t> Scanline(uint32_t y);
  std::span<const uint8_t> Scanline(uint32_t y) const;

  // Pixel (x, y): BytesPerPixel() bytes, R, G, B and, with alpha, A.
  std::span<uint8_t> Pixel(uint32_t x, uint32_t y);
  std::span<const uint8_t> Pixel(uint32_t x, uint32_t y) const;

  // Keeps the top-left width x height pixels; a side larger than the image's keeps the image's.
  void Crop(uint32_t width, uint32_t height);
  // Drops the alpha channel: every pixel keeps its stored colour and becomes opaque; nothing is
  // blended with any background.
  void RemoveAlpha();

  std::unique_ptr<TGraphic> Clone() const override;
  void StretchDrawOn(TBitmap& target, const TRect& dest, const TRect& clip) const override;

  // The pixels laid out for drawing on a bitmap of the format, made on the first call by this
  // image or any copy of it and kept until the pixels may change.
  std::shared_ptr<const PreparedPixels> PreparedFor(TPixelFormat format) const;

  friend bool operator==(const TPngImage& a, const TPngImage& b) {
    return a.width_ == b.width_ && a.height_ == b.height_ && a.alpha_ == b.alpha_ &&
           a.pixels_ == b.pixels_;
  }

  // Skin images are window-sized; a limit far above that keeps a hostile header from making the
  // reader allocate gigabytes before the pixel data turns out to be missing.
  static constexpr uint32_t kMaxSide = 16384;
  static constexpr uint64_t kMaxPixels = uint64_t{1} << 24;

 private:
  // The prepared pixels of one set of pixels, shared by every copy that has them: whichever copy
  // is drawn first prepares them for all. A picture shown by assigning it a copy of another
  // image (a button's frames) is then prepared once, not at every copy.
  class PreparedSlot {
   public:
    template <typename Make>
    std::shared_ptr<const PreparedPixels> Get(TPixelFormat format, const Make& make) {
      std::lock_guard lock(mutex_);
      if (!pixels_ || pixels_->format != format) pixels_ = make();
      return pixels_;
    }
    void Clear() {
      std::lock_guard lock(mutex_);
      pixels_.reset();
    }

   private:
    std::mutex mutex_;  // copies may be drawn on different threads
    std::shared_ptr<const PreparedPixels> pixels_;
  };

  // Called by every member that may change the pixels: this image no longer shares its prepared
  // pixels with its copies.
  void ForgetPrepared();

  uint32_t width_ = 0;
  uint32_t height_ = 0;
  bool alpha_ = false;
  std::vector<uint8_t> pixels_;
  std::shared_ptr<PreparedSlot> prepared_ = std::make_shared<PreparedSlot>();
};
