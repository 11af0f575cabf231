#include "platform/images.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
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

// Pixels as a screenshot has them: flat runs (what the filters turn into zeros), repeated
// rows, and noise, which no filter predicts, in every channel alpha included.
Image screenLike(int width, int height, PixelFormat format, uint32_t seed) {
  Image image = pattern(width, height, format, seed % 3 == 0 ? 0 : 4 * (seed % 3));
  auto data = std::make_shared<std::vector<uint8_t>>(*image.data);
  std::mt19937 random(seed);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = data->data() + static_cast<size_t>(y) * image.bytesPerRow;
    if (y > 0 && random() % 4 == 0) {
      std::memcpy(row, row - image.bytesPerRow, static_cast<size_t>(width) * 4);
      continue;
    }
    for (int x = 0; x < width; ++x) {
      if (random() % 3 == 0) continue;  // the pattern's gradient stays
      const uint32_t value = random() % 5 == 0 ? 0xfff0f0f0u : static_cast<uint32_t>(random());
      std::memcpy(row + x * 4, &value, 4);
    }
  }
  image.data = std::move(data);
  return image;
}

void expectDecodesTo(const std::string& png, const Image& image, const std::string& context) {
  const auto decoded = decode(png);
  ASSERT_TRUE(decoded) << context;
  ASSERT_EQ(decoded->width, image.width) << context;
  ASSERT_EQ(decoded->height, image.height) << context;
  const int channels = image.format == PixelFormat::bgra8 ? 4 : 3;
  ASSERT_EQ(decoded->channels, channels) << context;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* in = image.data->data() + static_cast<size_t>(y) * image.bytesPerRow + x * 4;
      const uint8_t expected[4] = {in[2], in[1], in[0], in[3]};
      const uint8_t* out = decoded->pixels.data() + (static_cast<size_t>(y) * image.width + x) * channels;
      ASSERT_EQ(std::memcmp(out, expected, static_cast<size_t>(channels)), 0)
          << context << " at " << x << "," << y;
    }
  }
}

// Every fixed filter at the stored, fastest and smallest levels, in one band and in
// several (more than the image has rows too): the PNG decodes to every pixel as it went
// in, at sides of 1, odd widths and padded rows.
TEST(ImagesTest, BandedPngDecodesToTheInputAtEverySizeFilterAndBandCount) {
  struct Size {
    int width, height;
  };
  using Filter = PngSettings::Filter;
  uint32_t seed = 1;
  for (const Size size : {Size{1, 1}, Size{1, 9}, Size{9, 1}, Size{7, 5}, Size{33, 17}, Size{1568, 3},
                          Size{3, 40}}) {
    for (const auto format : {PixelFormat::bgrx8, PixelFormat::bgra8}) {
      const Image image = screenLike(size.width, size.height, format, seed++);
      for (const Filter filter : {Filter::none, Filter::sub, Filter::up, Filter::average, Filter::paeth}) {
        for (const int level : {0, 1, 9}) {
          for (const int bands : {1, 2, 7, 64}) {
            const std::string context = std::to_string(size.width) + "x" + std::to_string(size.height) +
                                        (format == PixelFormat::bgra8 ? " rgba" : " rgb") + " filter " +
                                        std::to_string(static_cast<int>(filter)) + " level " +
                                        std::to_string(level) + " bands " + std::to_string(bands);
            const auto png = encodePng(image, PngSettings{level, filter, bands});
            ASSERT_TRUE(png) << context;
            expectDecodesTo(*png, image, context);
          }
        }
      }
    }
  }
}

// A screenshot's size with the screenshot settings: as many bands as the machine gives,
// and eight on any machine, decode to the input; the bands cost little in size.
TEST(ImagesTest, ScreenshotSizedPngDecodesToTheInputInAnyNumberOfBands) {
  const Image image = screenLike(1568, 1000, PixelFormat::bgrx8, 99);
  PngSettings one = PngSettings::screenshot();
  one.bands = 1;
  PngSettings eight = PngSettings::screenshot();
  eight.bands = 8;
  const auto single = encodePng(image, one);
  ASSERT_TRUE(single);
  expectDecodesTo(*single, image, "one band");
  for (const PngSettings& settings : {PngSettings::screenshot(), eight}) {
    const auto png = encodePng(image, settings);
    ASSERT_TRUE(png);
    expectDecodesTo(*png, image, "bands " + std::to_string(settings.bands));
    EXPECT_LT(png->size(), single->size() + single->size() / 50);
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

// Each output pixel as the weighted mean of the source area under it, one pixel at a
// time in floating point: what the scaler must come within one level of.
uint8_t areaMean(const Image& image, int width, int height, int x, int y, int channel) {
  const double xRatio = static_cast<double>(image.width) / width;
  const double yRatio = static_cast<double>(image.height) / height;
  const double left = x * xRatio;
  const double right = (x + 1) * xRatio;
  const double top = y * yRatio;
  const double bottom = (y + 1) * yRatio;
  if (xRatio <= 1 && yRatio <= 1) {
    const int sx = std::min(static_cast<int>(left), image.width - 1);
    const int sy = std::min(static_cast<int>(top), image.height - 1);
    return image.data->data()[sy * image.bytesPerRow + sx * 4 + channel];
  }
  double sum = 0;
  double total = 0;
  for (int sy = static_cast<int>(top); sy < image.height && sy < bottom; ++sy) {
    const double down = std::min(bottom, sy + 1.0) - std::max(top, static_cast<double>(sy));
    for (int sx = static_cast<int>(left); sx < image.width && sx < right; ++sx) {
      const double weight = down * (std::min(right, sx + 1.0) - std::max(left, static_cast<double>(sx)));
      sum += weight * image.data->data()[sy * image.bytesPerRow + sx * 4 + channel];
      total += weight;
    }
  }
  return static_cast<uint8_t>(total > 0 ? sum / total + 0.5 : 0);
}

// Shrinking by any ratio (a window wider than a screenshot, the settle sample's 48 x 32,
// a 2x display halved), enlarging and both at once, at sizes that take one band and
// several: every channel of every pixel within one level of the area mean.
TEST(ImagesTest, ScaledPixelsAreTheAreaMeanOfTheSourceUnderThem) {
  struct Case {
    int fromWidth, fromHeight, toWidth, toHeight;
  };
  uint32_t seed = 5;
  for (const Case c : {Case{1920, 1080, 1568, 882}, Case{1568, 1000, 48, 32}, Case{3136, 2000, 1568, 1000},
                       Case{7, 5, 3, 2}, Case{5, 3, 7, 4}, Case{9, 2, 4, 5}, Case{1, 9, 1, 4}, Case{9, 1, 2, 1},
                       Case{1000, 3, 999, 1}}) {
    const Image image = screenLike(c.fromWidth, c.fromHeight, PixelFormat::bgra8, seed++);
    const auto scaled = scaleImage(image, c.toWidth, c.toHeight);
    ASSERT_TRUE(scaled);
    ASSERT_EQ(scaled->width, c.toWidth);
    ASSERT_EQ(scaled->height, c.toHeight);
    int worst = 0;
    for (int y = 0; y < c.toHeight; ++y) {
      for (int x = 0; x < c.toWidth; ++x) {
        for (int channel = 0; channel < 4; ++channel) {
          const int got = scaled->data->data()[y * scaled->bytesPerRow + x * 4 + channel];
          worst = std::max(worst, std::abs(got - areaMean(image, c.toWidth, c.toHeight, x, y, channel)));
        }
      }
    }
    EXPECT_LE(worst, 1) << c.fromWidth << "x" << c.fromHeight << " to " << c.toWidth << "x" << c.toHeight;
  }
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
