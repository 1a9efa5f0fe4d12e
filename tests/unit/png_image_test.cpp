#include "toolkit/png_image.h"

#include <zlib.h>

#include <gtest/gtest.h>
#include <png.h>
#include <string>
#include <vector>

#include "support/png_fixtures.h"
#include "toolkit/exception.h"
#include "toolkit/memory_stream.h"

namespace {

// A PNG in a given colour type and depth, written by libpng itself so that the reader sees files
// as other programs make them.
std::vector<uint8_t> ForeignPng(uint32_t width, uint32_t height, int colour_type, int depth,
                                const std::vector<uint8_t>& pixels,
                                const std::vector<png_color>& palette = {},
                                const std::vector<png_byte>& transparency = {}) {
  std::vector<uint8_t> file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &file,
      [](png_structp p, png_bytep data, size_t length) {
        auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        out->insert(out->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, width, height, depth, colour_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  if (!transparency.empty()) {
    png_set_tRNS(png, info, transparency.data(), static_cast<int>(transparency.size()), nullptr);
  }
  png_write_info(png, info);
  const size_t row_bytes = pixels.size() / height;
  std::vector<uint8_t> copy = pixels;
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, copy.data() + y * row_bytes);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return file;
}

TPngImage Load(const std::vector<uint8_t>& file) {
  TMemoryStream stream(file);
  TPngImage image;
  image.LoadFromStream(stream);
  return image;
}

std::vector<uint8_t> Row(const TPngImage& image, uint32_t y) {
  auto row = image.Scanline(y);
  return {row.begin(), row.end()};
}

TEST(PngImage, SavedImagesLoadPixelIdentical) {
  for (const bool alpha : {false, true}) {
    const TPngImage original = PatternImage(5, 3, alpha, 9);
    const TPngImage loaded = Load(PngFile(original));
    EXPECT_EQ(loaded.Width(), 5u);
    EXPECT_EQ(loaded.Height(), 3u);
    EXPECT_EQ(loaded.HasAlpha(), alpha);
    EXPECT_EQ(loaded, original);
  }
}

TEST(PngImage, ReadsExactlyOnePngThroughIend) {
  std::vector<uint8_t> bytes = PngFile(PatternImage(4, 4, true, 1));
  const size_t png_size = bytes.size();
  bytes.insert(bytes.end(), {'n', 'e', 'x', 't', 0, 1, 2});
  TMemoryStream stream(bytes);
  TPngImage image;
  image.LoadFromStream(stream);
  EXPECT_EQ(stream.Position(), png_size);
}

TEST(PngImage, OtherFormatsBecomeEightBitTruecolour) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    bool alpha;
    std::vector<uint8_t> first_row;
  };
  const Case cases[] = {
      {"grey 8",
       ForeignPng(2, 1, PNG_COLOR_TYPE_GRAY, 8, {0x10, 0xF0}),
       false,
       {0x10, 0x10, 0x10, 0xF0, 0xF0, 0xF0}},
      {"grey 1",
       ForeignPng(2, 1, PNG_COLOR_TYPE_GRAY, 1, {0x80}),
       false,
       {0xFF, 0xFF, 0xFF, 0, 0, 0}},
      {"grey+alpha",
       ForeignPng(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {0x20, 0x80}),
       true,
       {0x20, 0x20, 0x20, 0x80}},
      {"palette+tRNS",
       ForeignPng(2, 1, PNG_COLOR_TYPE_PALETTE, 8, {1, 0}, {{1, 2, 3}, {4, 5, 6}}, {0x40}),
       true,
       {4, 5, 6, 0xFF, 1, 2, 3, 0x40}},
      {"rgb 16",
       ForeignPng(1, 1, PNG_COLOR_TYPE_RGB, 16, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}),
       false,
       {0x12, 0x56, 0x9A}},
  };
  for (const Case& c : cases) {
    const TPngImage image = Load(c.file);
    EXPECT_EQ(image.HasAlpha(), c.alpha) << c.what;
    EXPECT_EQ(Row(image, 0), c.first_row) << c.what;
  }
}

// The file with its IHDR width and height replaced and the chunk's CRC made right again.
std::vector<uint8_t> WithHeaderSize(std::vector<uint8_t> file, uint32_t width, uint32_t height) {
  auto put32 = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  };
  put32(16, width);
  put32(20, height);
  put32(29, static_cast<uint32_t>(crc32(0, file.data() + 12, 17)));
  return file;
}

TEST(PngImage, BadBytesRaiseAnErrorAndLeaveTheImageEmpty) {
  const std::vector<uint8_t> good = PngFile(PatternImage(3, 2, false, 4));
  std::vector<uint8_t> bad_crc = good;
  bad_crc[20] ^= 1;  // inside IHDR
  const std::vector<std::vector<uint8_t>> inputs = {
      {},
      {'h', 'e', 'l', 'l', 'o'},
      {good.begin(), good.begin() + 8},
      {good.begin(), good.begin() + static_cast<ptrdiff_t>(good.size() / 2)},
      {good.begin(), good.end() - 1},
      bad_crc,
      WithHeaderSize(good, TPngImage::kMaxSide + 1, 1),
      WithHeaderSize(good, 5000, 5000),  // within the side limit, beyond the pixel limit
  };
  for (size_t i = 0; i < inputs.size(); ++i) {
    TPngImage image = PatternImage(2, 2, true, 1);
    TMemoryStream stream(inputs[i]);
    EXPECT_THROW(image.LoadFromStream(stream), Exception) << "input " << i;
    EXPECT_TRUE(image.Empty()) << "input " << i;
  }
}

}  // namespace
