#include "platform/images.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <vector>

namespace velm::platform {
namespace {

struct Decoded {
  int width = 0;
  int height = 0;
  int channels = 0;
  std::vector<uint8_t> pixels;  // RGB or RGBA rows, tightly packed
};

// Decodes with libpng's simplified reader, which checks every chunk's CRC.
std::optional<Decoded> decode(const std::string& png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  Decoded decoded;
  decoded.width = static_cast<int>(image.width);
  decoded.height = static_cast<int>(image.height);
  decoded.channels = (image.format & PNG_FORMAT_FLAG_ALPHA) ? 4 : 3;
  image.format = decoded.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  decoded.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return decoded;
}

// A small image with a distinct colour in every pixel, rows padded past their pixels.
Image pattern(int width, int height, PixelFormat format, size_t padding = 8) {
  Image image;
  image.width = width;
  image.height = height;
  image.format = format;
  image.bytesPerRow = static_cast<size_t>(width) * 4 + padding;
  auto data = std::make_shared<std::vector<uint8_t>>(image.bytesPerRow * height, 0xee);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = data->data() + y * image.bytesPerRow + x * 4;
      p[0] = static_cast<uint8_t>(x * 10);       // blue
      p[1] = static_cast<uint8_t>(y * 20);       // green
      p[2] = static_cast<uint8_t>(x + y * 3);    // red
      p[3] = static_cast<uint8_t>(100 + x + y);  // alpha, or filler
    }
  }
  image.data = std::move(data);
  return image;
}

TEST(ImagesTest, PngRoundTripsEveryPixelInBothFormatsAndEverySetting) {
  for (const auto format : {PixelFormat::bgrx8, PixelFormat::bgra8}) {
    for (const auto settings : {PngSettings::screenshot(), PngSettings::libraryDefault(),
                                PngSettings{0, PngSettings::Filter::paeth}}) {
      const Image image = pattern(7, 5, format);
      const auto png = encodePng(image, settings);
      ASSERT_TRUE(png);
      const auto decoded = decode(*png);
      ASSERT_TRUE(decoded);
      EXPECT_EQ(decoded->width, 7);
      EXPECT_EQ(decoded->height, 5);
      const int channels = format == PixelFormat::bgra8 ? 4 : 3;
      ASSERT_EQ(decoded->channels, channels);
      for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
          const uint8_t* in = image.data->data() + y * image.bytesPerRow + x * 4;
          const uint8_t* out = decoded->pixels.data() + (y * 7 + x) * channels;
          EXPECT_EQ(out[0], in[2]);
          EXPECT_EQ(out[1], in[1]);
          EXPECT_EQ(out[2], in[0]);
          if (channels == 4) {
            EXPECT_EQ(out[3], in[3]);
          }
        }
      }
    }
  }
}

TEST(ImagesTest, PngStartsWithTheSignatureAndAnIhdrOfTheImageSize) {
  const auto png = encodePng(Image::filled(1568, 3, 0xff102030), PngSettings::screenshot());
  ASSERT_TRUE(png);
  ASSERT_GE(png->size(), 33u);
  EXPECT_EQ(png->substr(0, 16), std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
  EXPECT_EQ(png->substr(16, 8), std::string("\0\0\x06\x20\0\0\0\x03", 8));
}

TEST(ImagesTest, MalformedImagesAreRefused) {
  Image noData = Image::filled(4, 4, 0);
  noData.data = nullptr;
  Image narrowRows = Image::filled(4, 4, 0);
  narrowRows.bytesPerRow = 15;
  Image shortData = Image::filled(4, 4, 0);
  shortData.height = 5;
  const Image lastRowExact = [] {
    Image image = pattern(3, 2, PixelFormat::bgrx8, 4);
    auto trimmed = std::make_shared<std::vector<uint8_t>>(*image.data);
    trimmed->resize(image.bytesPerRow + 3 * 4);  // the last row stops after its pixels
    image.data = std::move(trimmed);
    return image;
  }();
  for (const Image& image : {noData, narrowRows, shortData, Image::filled(0, 3, 0)}) {
    EXPECT_FALSE(image.isWellFormed());
    EXPECT_FALSE(encodePng(image, PngSettings::screenshot()));
    EXPECT_FALSE(scaleImage(image, 2, 2));
  }
  EXPECT_TRUE(lastRowExact.isWellFormed());
  EXPECT_TRUE(encodePng(lastRowExact, PngSettings::screenshot()));
  EXPECT_FALSE(scaleImage(Image::filled(4, 4, 0), 0, 2));
}

uint32_t pixelAt(const Image& image, int x, int y) {
  const uint8_t* p = image.data->data() + y * image.bytesPerRow + x * 4;
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

TEST(ImagesTest, ShrinkingAveragesTheAreaUnderEachPixel) {
  // Two columns, black and white: halved to one column of mid grey; a 3-to-2 shrink
  // weighs the middle column half to each side.
  Image image = Image::filled(2, 2, 0xff000000);
  auto data = std::make_shared<std::vector<uint8_t>>(*image.data);
  for (int y = 0; y < 2; ++y) std::memset(data->data() + y * 8 + 4, 0xff, 4);
  image.data = data;
  const auto half = scaleImage(image, 1, 1);
  ASSERT_TRUE(half);
  EXPECT_EQ(pixelAt(*half, 0, 0), 0xff808080u);

  Image three = Image::filled(3, 1, 0xff000000);
  auto wide = std::make_shared<std::vector<uint8_t>>(*three.data);
  for (int x = 1; x < 3; ++x) std::memset(wide->data() + x * 4, 0xff, 3);
  three.data = wide;  // black, white, white
  const auto two = scaleImage(three, 2, 1);
  ASSERT_TRUE(two);
  EXPECT_EQ(pixelAt(*two, 0, 0), 0xff555555u);  // (0 + 0.5 * 255) / 1.5
  EXPECT_EQ(pixelAt(*two, 1, 0), 0xffffffffu);
}

TEST(ImagesTest, ScalingKeepsTheFormatAndSizeAtTheEdges) {
  struct Case {
    int fromWidth, fromHeight, toWidth, toHeight;
  };
  for (const Case c : {Case{3136, 2, 1568, 1}, Case{1, 9, 1, 3}, Case{9, 1, 2, 1},
                       Case{2, 2, 5, 3}, Case{10, 4, 3, 8}, Case{5, 5, 5, 5}}) {
    const Image image = pattern(c.fromWidth, c.fromHeight, PixelFormat::bgra8);
    const auto scaled = scaleImage(image, c.toWidth, c.toHeight);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->width, c.toWidth);
    EXPECT_EQ(scaled->height, c.toHeight);
    EXPECT_EQ(scaled->format, PixelFormat::bgra8);
    EXPECT_TRUE(scaled->isWellFormed());
  }
  // Enlarging repeats the nearest pixel.
  const Image image = pattern(2, 1, PixelFormat::bgrx8);
  const auto doubled = scaleImage(image, 4, 1);
  ASSERT_TRUE(doubled);
  EXPECT_EQ(pixelAt(*doubled, 1, 0), pixelAt(image, 0, 0));
  EXPECT_EQ(pixelAt(*doubled, 2, 0), pixelAt(image, 1, 0));
}

}  // namespace
}  // namespace velm::platform
