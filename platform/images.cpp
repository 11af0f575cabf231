// PNG encoding into memory (a banded writer of our own for fixed row filters, libpng for
// its adaptive filtering), and area-averaging scaling of 32-bit bitmaps.
#include "platform/images.hpp"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <limits>

#include "platform/banded_png.hpp"

namespace velm::platform {

bool Image::isWellFormed() const {
  if (width <= 0 || height <= 0 || !data) return false;
  const auto w = static_cast<size_t>(width);
  const auto h = static_cast<size_t>(height);
  if (w > std::numeric_limits<size_t>::max() / 4 || bytesPerRow < w * 4) return false;
  if (h - 1 > (std::numeric_limits<size_t>::max() - w * 4) / bytesPerRow) return false;
  return data->size() >= (h - 1) * bytesPerRow + w * 4;
}

Image Image::filled(int width, int height, uint32_t bgra, PixelFormat format) {
  Image image;
  image.width = width;
  image.height = height;
  image.format = format;
  const size_t w = width > 0 ? static_cast<size_t>(width) : 0;
  const size_t h = height > 0 ? static_cast<size_t>(height) : 0;
  image.bytesPerRow = w * 4;
  auto pixels = std::make_shared<std::vector<uint8_t>>(w * h * 4);
  for (size_t i = 0; i < w * h; ++i) {
    for (size_t byte = 0; byte < 4; ++byte) {
      (*pixels)[i * 4 + byte] = static_cast<uint8_t>(bgra >> (8 * byte));
    }
  }
  image.data = std::move(pixels);
  return image;
}

namespace {

struct PngWrite {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWrite() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

void appendBytes(png_structp png, png_bytep bytes, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(bytes),
                                                         length);
}

void noFlush(png_structp) {}

// libpng reports errors by longjmp; warnings are not the caller's business.
void ignoreWarning(png_structp, png_const_charp) {}

int pngFilters(PngSettings::Filter filter) {
  switch (filter) {
    case PngSettings::Filter::none: return PNG_FILTER_NONE;
    case PngSettings::Filter::sub: return PNG_FILTER_SUB;
    case PngSettings::Filter::up: return PNG_FILTER_UP;
    case PngSettings::Filter::average: return PNG_FILTER_AVG;
    case PngSettings::Filter::paeth: return PNG_FILTER_PAETH;
    case PngSettings::Filter::adaptive: return PNG_ALL_FILTERS;
  }
  return PNG_FILTER_NONE;
}

// Kept out of encodePng so that no local there lives across setjmp.
bool writePng(PngWrite& write, const Image& image, const PngSettings& settings,
              std::string& out) {
  if (setjmp(png_jmpbuf(write.png))) return false;
  png_set_write_fn(write.png, &out, appendBytes, noFlush);
  const bool alpha = image.format == PixelFormat::bgra8;
  png_set_IHDR(write.png, write.info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(write.png, std::clamp(settings.compressionLevel, 0, 9));
  png_set_filter(write.png, PNG_FILTER_TYPE_BASE, pngFilters(settings.filter));
  png_write_info(write.png, write.info);
  png_set_bgr(write.png);
  // The fourth byte of an opaque pixel is dropped on the way out.
  if (!alpha) png_set_filler(write.png, 0, PNG_FILLER_AFTER);
  const uint8_t* rows = image.data->data();
  for (int y = 0; y < image.height; ++y) {
    png_write_row(write.png, rows + static_cast<size_t>(y) * image.bytesPerRow);
  }
  png_write_end(write.png, nullptr);
  return true;
}

}  // namespace

std::optional<std::string> encodePng(const Image& image, const PngSettings& settings) {
  if (!image.isWellFormed()) return std::nullopt;
  if (image.width > static_cast<int>(PNG_USER_WIDTH_MAX) ||
      image.height > static_cast<int>(PNG_USER_HEIGHT_MAX)) {
    return std::nullopt;
  }
  if (settings.filter != PngSettings::Filter::adaptive) return encodeBandedPng(image, settings);
  PngWrite write;
  write.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignoreWarning);
  if (!write.png) return std::nullopt;
  write.info = png_create_info_struct(write.png);
  if (!write.info) return std::nullopt;
  std::string out;
  if (!writePng(write, image, settings, out)) return std::nullopt;
  return out;
}

std::optional<Image> scaleImage(const Image& image, int width, int height) {
  if (!image.isWellFormed() || width <= 0 || height <= 0) return std::nullopt;
  if (width == image.width && height == image.height) return image;
  const auto outWidth = static_cast<size_t>(width);
  const auto outHeight = static_cast<size_t>(height);
  if (outWidth > std::numeric_limits<size_t>::max() / 4 / outHeight) return std::nullopt;
  Image out;
  out.width = width;
  out.height = height;
  out.format = image.format;
  out.bytesPerRow = outWidth * 4;
  auto pixels = std::make_shared<std::vector<uint8_t>>(outWidth * outHeight * 4);
  const uint8_t* source = image.data->data();

  // A whole-number shrink (a 2x display's capture halved) averages square blocks exactly.
  if (image.width % width == 0 && image.height % height == 0) {
    const auto bx = static_cast<size_t>(image.width / width);
    const auto by = static_cast<size_t>(image.height / height);
    const uint32_t count = static_cast<uint32_t>(bx * by);
    std::vector<uint32_t> sums(outWidth * 4);
    for (size_t y = 0; y < outHeight; ++y) {
      std::fill(sums.begin(), sums.end(), 0);
      for (size_t sy = y * by; sy < (y + 1) * by; ++sy) {
        const uint8_t* row = source + sy * image.bytesPerRow;
        for (size_t x = 0; x < outWidth; ++x) {
          uint32_t* sum = &sums[x * 4];
          for (size_t sx = x * bx; sx < (x + 1) * bx; ++sx) {
            for (size_t c = 0; c < 4; ++c) sum[c] += row[sx * 4 + c];
          }
        }
      }
      uint8_t* target = pixels->data() + y * out.bytesPerRow;
      for (size_t i = 0; i < outWidth * 4; ++i) {
        target[i] = static_cast<uint8_t>((sums[i] + count / 2) / count);
      }
    }
    out.data = std::move(pixels);
    return out;
  }

  // Source span of output index i along one axis, in source pixels: [i*ratio, (i+1)*ratio).
  const double xRatio = static_cast<double>(image.width) / width;
  const double yRatio = static_cast<double>(image.height) / height;
  for (size_t y = 0; y < outHeight; ++y) {
    const double top = static_cast<double>(y) * yRatio;
    const double bottom = std::max(top + 1e-9, static_cast<double>(y + 1) * yRatio);
    for (size_t x = 0; x < outWidth; ++x) {
      const double left = static_cast<double>(x) * xRatio;
      const double right = std::max(left + 1e-9, static_cast<double>(x + 1) * xRatio);
      double sum[4] = {0, 0, 0, 0};
      double total = 0;
      if (xRatio <= 1 && yRatio <= 1) {
        // Enlarging (or the same size): the nearest source pixel.
        const auto sx = std::min(static_cast<size_t>(left), static_cast<size_t>(image.width - 1));
        const auto sy = std::min(static_cast<size_t>(top), static_cast<size_t>(image.height - 1));
        const uint8_t* pixel = source + sy * image.bytesPerRow + sx * 4;
        for (int c = 0; c < 4; ++c) sum[c] = pixel[c];
        total = 1;
      } else {
        const auto firstY = static_cast<size_t>(top);
        const auto lastY = std::min(static_cast<size_t>(bottom - 1e-9),
                                    static_cast<size_t>(image.height - 1));
        const auto firstX = static_cast<size_t>(left);
        const auto lastX = std::min(static_cast<size_t>(right - 1e-9),
                                    static_cast<size_t>(image.width - 1));
        for (size_t sy = firstY; sy <= lastY; ++sy) {
          const double cover = std::min(bottom, static_cast<double>(sy + 1)) -
                               std::max(top, static_cast<double>(sy));
          if (cover <= 0) continue;
          for (size_t sx = firstX; sx <= lastX; ++sx) {
            const double weight = cover * (std::min(right, static_cast<double>(sx + 1)) -
                                           std::max(left, static_cast<double>(sx)));
            if (weight <= 0) continue;
            const uint8_t* pixel = source + sy * image.bytesPerRow + sx * 4;
            for (int c = 0; c < 4; ++c) sum[c] += weight * pixel[c];
            total += weight;
          }
        }
      }
      uint8_t* target = pixels->data() + y * out.bytesPerRow + x * 4;
      for (int c = 0; c < 4; ++c) {
        const double value = total > 0 ? sum[c] / total : 0;
        target[c] = static_cast<uint8_t>(std::clamp(value + 0.5, 0.0, 255.0));
      }
    }
  }
  out.data = std::move(pixels);
  return out;
}

namespace {

class PngImages final : public Images {
 public:
  std::optional<std::string> png(const Image& image) const override {
    return encodePng(image, PngSettings::screenshot());
  }
  std::optional<Image> scaled(const Image& image, int width, int height) const override {
    return scaleImage(image, width, height);
  }
};

}  // namespace

Images& systemImages() {
  static PngImages images;
  return images;
}

}  // namespace velm::platform
