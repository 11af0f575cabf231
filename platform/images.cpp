// PNG encoding into memory (a banded writer of our own for fixed row filters, libpng for
// its adaptive filtering), and area-averaging scaling of 32-bit bitmaps.
#include "platform/images.hpp"

#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <limits>
#include <new>

#include "platform/banded_png.hpp"
#include "platform/parallel_bands.hpp"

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

namespace {

// For each output index along one axis, the source pixels under it with their weights:
// output i covers [i * ratio, (i + 1) * ratio) of the source, and each source pixel
// weighs its overlap, in 4096ths of the span that add up to 4096 exactly (so two axes
// make 2^24ths and the result is a shift, not a division). When enlarging, each output
// takes the nearest source pixel (the one its span starts in) whole.
constexpr uint32_t spanWeight = 4096;
struct AxisSpans {
  struct Span {
    size_t first = 0;   // the first source index
    size_t count = 0;   // how many, with their weights at `offset`
    size_t offset = 0;
  };
  std::vector<Span> spans;
  std::vector<uint32_t> weights;
};

AxisSpans axisSpans(int sourceLength, int outputLength, bool nearest) {
  AxisSpans axis;
  axis.spans.resize(static_cast<size_t>(outputLength));
  const double ratio = static_cast<double>(sourceLength) / outputLength;
  const auto lastSource = static_cast<size_t>(sourceLength - 1);
  std::vector<double> overlaps;
  for (size_t i = 0; i < axis.spans.size(); ++i) {
    AxisSpans::Span& span = axis.spans[i];
    const double low = static_cast<double>(i) * ratio;
    const double high = std::max(low + 1e-9, static_cast<double>(i + 1) * ratio);
    span.offset = axis.weights.size();
    span.first = std::min(static_cast<size_t>(low), lastSource);
    const size_t last = nearest ? span.first : std::min(static_cast<size_t>(high - 1e-9), lastSource);
    overlaps.clear();
    double total = 0;
    for (size_t s = span.first; s <= last; ++s) {
      // A sliver of no width keeps its place, so that the span's pixels stay adjacent.
      const double overlap = std::max(0.0, std::min(high, static_cast<double>(s + 1)) -
                                               std::max(low, static_cast<double>(s)));
      overlaps.push_back(overlap);
      total += overlap;
    }
    span.count = overlaps.size();
    uint32_t sum = 0;
    for (const double overlap : overlaps) {
      const auto weight = static_cast<uint32_t>(total > 0 ? overlap / total * spanWeight + 0.5 : 0);
      axis.weights.push_back(weight);
      sum += weight;
    }
    // What rounding left over goes to the heaviest pixel (the first when all are zero).
    auto heaviest = std::max_element(axis.weights.begin() + static_cast<std::ptrdiff_t>(span.offset),
                                     axis.weights.end());
    *heaviest = *heaviest + spanWeight - sum;
  }
  return axis;
}

// One source row reduced across to the output's columns: per channel the weighted sum,
// at most 4096 x 255 (so that the sum of such rows, weighed down, stays below 2^32).
void reduceRow(const uint8_t* row, const AxisSpans& columns, uint32_t* out) {
  for (const AxisSpans::Span& span : columns.spans) {
    uint32_t sum[4] = {0, 0, 0, 0};
    const uint8_t* pixel = row + span.first * 4;
    const uint32_t* weight = columns.weights.data() + span.offset;
    for (size_t j = 0; j < span.count; ++j, pixel += 4) {
      for (size_t c = 0; c < 4; ++c) sum[c] += weight[j] * pixel[c];
    }
    for (size_t c = 0; c < 4; ++c) out[c] = sum[c];
    out += 4;
  }
}

// Output rows [firstRow, endRow) of a whole-number shrink to `outWidth` x `outHeight`
// into `target`: each pixel the rounded mean of its block.
void averageBlocks(const Image& image, size_t outWidth, size_t outHeight, size_t firstRow, size_t endRow,
                   uint8_t* target) {
  const uint8_t* source = image.data->data();
  const size_t bx = static_cast<size_t>(image.width) / outWidth;
  const size_t by = static_cast<size_t>(image.height) / outHeight;
  const auto count = static_cast<uint32_t>(bx * by);
  // A 2x display's block of four divides by a shift.
  const bool powerOfTwo = (count & (count - 1)) == 0;
  const int shift = std::countr_zero(count);
  std::vector<uint32_t> sums(outWidth * 4);
  for (size_t y = firstRow; y < endRow; ++y) {
    std::fill(sums.begin(), sums.end(), 0u);
    for (size_t sy = y * by; sy < (y + 1) * by; ++sy) {
      const uint8_t* row = source + sy * image.bytesPerRow;
      for (size_t x = 0; x < outWidth; ++x) {
        uint32_t* sum = &sums[x * 4];
        for (size_t sx = x * bx; sx < (x + 1) * bx; ++sx) {
          for (size_t c = 0; c < 4; ++c) sum[c] += row[sx * 4 + c];
        }
      }
    }
    uint8_t* out = target + y * outWidth * 4;
    for (size_t i = 0; i < outWidth * 4; ++i) {
      out[i] = static_cast<uint8_t>(powerOfTwo ? (sums[i] + count / 2) >> shift : (sums[i] + count / 2) / count);
    }
  }
}

// Output rows [firstRow, endRow) of the area-weighted scaling into `target` (rows of
// columns.spans.size() pixels).
void scaleRows(const Image& image, const AxisSpans& columns, const AxisSpans& rows, size_t firstRow,
               size_t endRow, uint8_t* target) {
  const uint8_t* source = image.data->data();
  const size_t values = columns.spans.size() * 4;
  // The last source row of one output row is often the first of the next: it is kept.
  std::vector<uint32_t> kept(values);
  std::vector<uint32_t> scratch(values);
  size_t keptRow = std::numeric_limits<size_t>::max();
  std::vector<uint32_t> sums(values);
  for (size_t y = firstRow; y < endRow; ++y) {
    std::fill(sums.begin(), sums.end(), 0u);
    const AxisSpans::Span& down = rows.spans[y];
    for (size_t i = 0; i < down.count; ++i) {
      const size_t sourceRow = down.first + i;
      const uint32_t* reduced = kept.data();
      if (sourceRow != keptRow) {
        const bool last = i + 1 == down.count;
        std::vector<uint32_t>& into = last ? kept : scratch;
        reduceRow(source + sourceRow * image.bytesPerRow, columns, into.data());
        if (last) keptRow = sourceRow;
        reduced = into.data();
      }
      const uint32_t weight = rows.weights[down.offset + i];
      for (size_t k = 0; k < values; ++k) sums[k] += weight * reduced[k];
    }
    uint8_t* row = target + y * values;
    for (size_t k = 0; k < values; ++k) row[k] = static_cast<uint8_t>((sums[k] + (1u << 23)) >> 24);
  }
}

}  // namespace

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

  // A whole-number shrink (a 2x display's capture halved) averages square blocks exactly;
  // any other size takes the overlaps along each axis.
  const bool whole = image.width % width == 0 && image.height % height == 0;
  const bool enlarging = image.width <= width && image.height <= height;
  const AxisSpans columns = whole ? AxisSpans{} : axisSpans(image.width, width, enlarging);
  const AxisSpans rows = whole ? AxisSpans{} : axisSpans(image.height, height, enlarging);
  // Output rows in bands on several threads: a large window is megabytes of source.
  const int bands = std::min(bandsFor(image.bytesPerRow * static_cast<size_t>(image.height)), height);
  std::vector<char> failed(static_cast<size_t>(bands), 0);
  inBands(bands, [&](int band) {
    const size_t first = outHeight * static_cast<size_t>(band) / static_cast<size_t>(bands);
    const size_t end = outHeight * static_cast<size_t>(band + 1) / static_cast<size_t>(bands);
    try {
      if (whole) {
        averageBlocks(image, outWidth, outHeight, first, end, pixels->data());
      } else {
        scaleRows(image, columns, rows, first, end, pixels->data());
      }
    } catch (const std::bad_alloc&) {
      failed[static_cast<size_t>(band)] = 1;
    }
  });
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return std::nullopt;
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
