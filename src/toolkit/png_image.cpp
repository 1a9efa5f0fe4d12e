#include "toolkit/png_image.h"

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <png.h>
#include <string>

#include "os/unicode.h"
#include "toolkit/exception.h"
#include "toolkit/stretch_blend.h"

// libpng reports errors by longjmp to the setjmp of the call that started the work. The functions
// that call setjmp keep their state in objects they are handed, never in locals changed after
// setjmp, and the callbacks that libpng runs hold no object with a destructor when they fail.

namespace {

struct PngJob {
  TStream* stream;
  char message[160] = "";
  bool write_failed = false;
};

PngJob& JobOf(png_structp png) { return *static_cast<PngJob*>(png_get_io_ptr(png)); }

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
  PngJob& job = *static_cast<PngJob*>(png_get_error_ptr(png));
  std::strncpy(job.message, message ? message : "unknown error", sizeof(job.message) - 1);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}  // repairable faults need no report

void ReadBytes(png_structp png, png_bytep data, size_t length) {
  if (JobOf(png).stream->Read({data, length}) != length) png_error(png, "the PNG data ends early");
}

void WriteBytes(png_structp png, png_bytep data, size_t length) {
  try {
    JobOf(png).stream->Write({data, length});
  } catch (...) {
    JobOf(png).write_failed = true;
  }
  if (JobOf(png).write_failed) png_error(png, "the stream refused the PNG data");
}

void FlushNothing(png_structp) {}

class PngReadStruct {
 public:
  explicit PngReadStruct(PngJob& job)
      : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, OnPngError, OnPngWarning)),
        info_(png_ ? png_create_info_struct(png_) : nullptr) {
    if (!info_) throw Exception(u"Out of memory for a PNG image");
    png_set_read_fn(png_, &job, ReadBytes);
  }
  ~PngReadStruct() { png_destroy_read_struct(&png_, &info_, nullptr); }
  PngReadStruct(const PngReadStruct&) = delete;
  PngReadStruct& operator=(const PngReadStruct&) = delete;

  png_structp Png() const { return png_; }
  png_infop Info() const { return info_; }

 private:
  png_structp png_;
  png_infop info_;
};

class PngWriteStruct {
 public:
  explicit PngWriteStruct(PngJob& job)
      : png_(png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, OnPngError, OnPngWarning)),
        info_(png_ ? png_create_info_struct(png_) : nullptr) {
    if (!info_) throw Exception(u"Out of memory for a PNG image");
    png_set_write_fn(png_, &job, WriteBytes, FlushNothing);
  }
  ~PngWriteStruct() { png_destroy_write_struct(&png_, &info_); }
  PngWriteStruct(const PngWriteStruct&) = delete;
  PngWriteStruct& operator=(const PngWriteStruct&) = delete;

  png_structp Png() const { return png_; }
  png_infop Info() const { return info_; }

 private:
  png_structp png_;
  png_infop info_;
};

struct DecodedPng {
  uint32_t width = 0;
  uint32_t height = 0;
  bool alpha = false;
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
};

// Every source format becomes 8-bit RGB or RGBA; transparency from a tRNS chunk becomes alpha.
void AskForTruecolour(png_structp png, png_infop info) {
  const int colour_type = png_get_color_type(png, info);
  const int bit_depth = png_get_bit_depth(png, info);
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bit_depth == 16) png_set_strip_16(png);
  if (!(colour_type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
}

void SizeRows(png_structp png, png_infop info, DecodedPng& out) {
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  if (uint64_t{out.width} * out.height > TPngImage::kMaxPixels) png_error(png, "image too large");
  const int colour_type = png_get_color_type(png, info);
  out.alpha = colour_type == PNG_COLOR_TYPE_RGB_ALPHA;
  const size_t row_bytes = size_t{out.width} * (out.alpha ? 4 : 3);
  if ((colour_type != PNG_COLOR_TYPE_RGB && !out.alpha) || png_get_bit_depth(png, info) != 8 ||
      png_get_rowbytes(png, info) != row_bytes) {
    png_error(png, "pixel format not convertible to 8-bit truecolour");
  }
  out.pixels.resize(row_bytes * out.height);
  out.rows.resize(out.height);
  for (uint32_t y = 0; y < out.height; ++y) out.rows[y] = out.pixels.data() + y * row_bytes;
}

bool Decode(const PngReadStruct& png, DecodedPng& out) {
  if (setjmp(png_jmpbuf(png.Png()))) return false;
  png_set_user_limits(png.Png(), TPngImage::kMaxSide, TPngImage::kMaxSide);
  png_read_info(png.Png(), png.Info());
  AskForTruecolour(png.Png(), png.Info());
  SizeRows(png.Png(), png.Info(), out);
  png_read_image(png.Png(), out.rows.data());
  png_read_end(png.Png(), nullptr);  // the chunks after the pixels, through IEND
  return true;
}

bool Encode(const PngWriteStruct& png, const TPngImage& image, std::vector<png_bytep>& rows) {
  if (setjmp(png_jmpbuf(png.Png()))) return false;
  png_set_IHDR(png.Png(), png.Info(), image.Width(), image.Height(), 8,
               image.HasAlpha() ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png.Png(), png.Info());
  png_write_image(png.Png(), rows.data());
  png_write_end(png.Png(), nullptr);
  return true;
}

[[noreturn]] void ThrowPngError(const char16_t* what, const PngJob& job) {
  throw Exception(std::u16string(what) + os::Utf8ToUtf16(job.message));
}

}  // namespace

TPngImage::TPngImage(uint32_t width, uint32_t height, bool alpha)
    : width_(width), height_(height), alpha_(alpha) {
  pixels_.resize(size_t{width} * height * BytesPerPixel());
}

void TPngImage::LoadFromStream(TStream& stream) {
  *this = TPngImage();
  PngJob job{&stream};
  DecodedPng decoded;
  {
    PngReadStruct png(job);
    if (!Decode(png, decoded)) ThrowPngError(u"Invalid PNG image: ", job);
  }
  width_ = decoded.width;
  height_ = decoded.height;
  alpha_ = decoded.alpha;
  pixels_ = std::move(decoded.pixels);
}

void TPngImage::SaveToStream(TStream& stream) const {
  if (Empty()) throw Exception(u"An empty PNG image cannot be saved");
  std::vector<uint8_t> copy = pixels_;  // libpng takes rows as writable pointers
  std::vector<png_bytep> rows(height_);
  const size_t row_bytes = size_t{width_} * BytesPerPixel();
  for (uint32_t y = 0; y < height_; ++y) rows[y] = copy.data() + y * row_bytes;
  PngJob job{&stream};
  PngWriteStruct png(job);
  if (!Encode(png, *this, rows)) ThrowPngError(u"Cannot write PNG image: ", job);
}

std::span<uint8_t> TPngImage::Scanline(uint32_t y) {
  ForgetPrepared();
  const size_t row_bytes = size_t{width_} * BytesPerPixel();
  return std::span<uint8_t>(pixels_).subspan(y * row_bytes, row_bytes);
}

std::span<const uint8_t> TPngImage::Scanline(uint32_t y) const {
  const size_t row_bytes = size_t{width_} * BytesPerPixel();
  return std::span<const uint8_t>(pixels_).subspan(y * row_bytes, row_bytes);
}

std::span<uint8_t> TPngImage::Pixel(uint32_t x, uint32_t y) {
  return Scanline(y).subspan(x * BytesPerPixel(), BytesPerPixel());
}

std::span<const uint8_t> TPngImage::Pixel(uint32_t x, uint32_t y) const {
  return Scanline(y).subspan(x * BytesPerPixel(), BytesPerPixel());
}

void TPngImage::Crop(uint32_t width, uint32_t height) {
  width = std::min(width, width_);
  height = std::min(height, height_);
  if (width == 0 || height == 0) {
    *this = TPngImage();
    return;
  }
  const size_t row_bytes = size_t{width} * BytesPerPixel();
  std::vector<uint8_t> pixels(row_bytes * height);
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(pixels.data() + y * row_bytes, Scanline(y).data(), row_bytes);
  width_ = width;
  height_ = height;
  pixels_ = std::move(pixels);
  ForgetPrepared();
}

void TPngImage::RemoveAlpha() {
  if (!alpha_) return;
  const size_t count = size_t{width_} * height_;
  for (size_t i = 0; i < count; ++i) std::memmove(&pixels_[i * 3], &pixels_[i * 4], 3);
  pixels_.resize(count * 3);
  alpha_ = false;
  ForgetPrepared();
}

std::unique_ptr<TGraphic> TPngImage::Clone() const { return std::make_unique<TPngImage>(*this); }

namespace {

// Copies of the pixels in the target's byte order, A (if any) opaque.
void PrepareOpaque(const TPngImage& image, PreparedPixels& prepared) {
  const size_t step = prepared.bytes_per_pixel;
  prepared.bytes.resize(size_t{image.Width()} * image.Height() * step);
  uint8_t* to = prepared.bytes.data();
  for (uint32_t y = 0; y < image.Height(); ++y) {
    const uint8_t* from = image.Scanline(y).data();
    for (uint32_t x = 0; x < image.Width(); ++x, from += image.BytesPerPixel(), to += step) {
      to[0] = from[2];
      to[1] = from[1];
      to[2] = from[0];
      if (step == 4) to[3] = 255;
    }
  }
}

// The blend weights of every target byte, and each row's span of pixels that are not fully
// transparent.
void PrepareBlend(const TPngImage& image, PreparedPixels& prepared) {
  const size_t step = prepared.bytes_per_pixel;
  const size_t size = size_t{image.Width()} * image.Height() * step;
  prepared.share.resize(size);
  prepared.keep.resize(size);
  prepared.row_begin.assign(image.Height(), 0);
  prepared.row_end.assign(image.Height(), 0);
  size_t at = 0;
  for (uint32_t y = 0; y < image.Height(); ++y) {
    const uint8_t* from = image.Scanline(y).data();
    uint32_t begin = image.Width();
    uint32_t end = 0;
    for (uint32_t x = 0; x < image.Width(); ++x, from += 4, at += step) {
      const unsigned alpha = from[3];
      const auto keep = static_cast<uint8_t>(255 - alpha);
      const uint8_t colour[4] = {from[2], from[1], from[0], 255};
      for (size_t c = 0; c < step; ++c) {
        prepared.share[at + c] = static_cast<uint16_t>(colour[c] * alpha);
        prepared.keep[at + c] = keep;
      }
      if (alpha != 0) {
        begin = std::min(begin, x);
        end = x + 1;
      }
    }
    prepared.row_begin[y] = std::min(begin, end);
    prepared.row_end[y] = end;
  }
}

}  // namespace

std::shared_ptr<const PreparedPixels> TPngImage::PreparedFor(TPixelFormat format) const {
  return prepared_->Get(format, [&] {
    auto made = std::make_shared<PreparedPixels>();
    made->format = format;
    made->bytes_per_pixel = format == TPixelFormat::pf32bit ? 4 : 3;
    made->width = width_;
    made->height = height_;
    made->opaque = !alpha_;
    if (alpha_) {
      PrepareBlend(*this, *made);
    } else {
      PrepareOpaque(*this, *made);
    }
    return made;
  });
}

// A slot no copy shares is emptied in place: a writer that changes the image row by row then
// makes no new slot for every row.
void TPngImage::ForgetPrepared() {
  if (prepared_.use_count() == 1) {
    prepared_->Clear();
  } else {
    prepared_ = std::make_shared<PreparedSlot>();
  }
}

void TPngImage::StretchDrawOn(TBitmap& target, const TRect& dest, const TRect& clip) const {
  if (width_ == 0 || height_ == 0) return;
  std::shared_ptr<const PreparedPixels> prepared;
  const bool unscaled = ApplyUnscaledRows(
      target, dest, clip, width_, height_,
      [&](uint8_t* to, uint32_t sx, uint32_t sy, uint32_t count) {
        if (!prepared) prepared = PreparedFor(target.PixelFormat());
        const size_t step = prepared->bytes_per_pixel;
        const size_t row = size_t{sy} * width_;
        if (prepared->opaque) {
          std::memcpy(to, &prepared->bytes[(row + sx) * step], count * step);
          return;
        }
        const uint32_t begin = std::max(sx, prepared->row_begin[sy]);
        const uint32_t end = std::min(sx + count, prepared->row_end[sy]);
        if (begin >= end) return;
        BlendBytes(to + (begin - sx) * step, &prepared->share[(row + begin) * step],
                   &prepared->keep[(row + begin) * step], (end - begin) * step);
      });
  if (unscaled) return;
  if (alpha_) {
    StretchBlend(target, dest, clip, width_, height_, [this](uint32_t x, uint32_t y) {
      const uint8_t* p = &pixels_[(size_t{y} * width_ + x) * 4];
      return TColor{p[0], p[1], p[2], p[3]};
    });
  } else {
    StretchBlend(target, dest, clip, width_, height_, [this](uint32_t x, uint32_t y) {
      const uint8_t* p = &pixels_[(size_t{y} * width_ + x) * 3];
      return TColor{p[0], p[1], p[2], 255};
    });
  }
}
