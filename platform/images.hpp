// Bitmap images as the capture service hands them over, their PNG form and their scaling.
// Pure computation: the same implementation serves the Linux desktop and the tests, which
// reach it through the Images interface so that a test can make encoding fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velm::platform {

// How one pixel lies in memory, byte by byte.
enum class PixelFormat : uint8_t {
  // Blue, green, red, alpha; alpha straight (not premultiplied).
  bgra8,
  // Blue, green, red and a fourth byte that means nothing: an opaque image (what an X11
  // ZPixmap of depth 24 is on a little-endian machine).
  bgrx8,
};

// A bitmap (the stand-in for a CGImage): `height` rows of `bytesPerRow` bytes, four bytes a
// pixel. Immutable once made; copies share the pixels. Any thread.
struct Image {
  int width = 0;
  int height = 0;
  size_t bytesPerRow = 0;
  PixelFormat format = PixelFormat::bgrx8;
  // The pixel bytes (the image's data provider); null for an image without data.
  std::shared_ptr<const std::vector<uint8_t>> data;

  // Both sides positive, rows wide enough for the width and the data long enough for the
  // rows (the last row may stop after its last pixel).
  [[nodiscard]] bool isWellFormed() const;

  // A well-formed image of `width` x `height` pixels, tightly packed, every pixel `bgra`
  // (blue in the low byte).
  [[nodiscard]] static Image filled(int width, int height, uint32_t bgra,
                                    PixelFormat format = PixelFormat::bgrx8);
};

// Settings of the PNG encoder (zlib level, row filters and threads).
struct PngSettings {
  enum class Filter : uint8_t { none, sub, up, average, paeth, adaptive };
  // 0 (stored) to 9 (smallest).
  int compressionLevel = 1;
  // One filter for every row, or libpng's adaptive choice row by row.
  Filter filter = Filter::up;
  // With a fixed filter: the rows are split into this many bands, deflated at once on
  // threads of their own; 0 lets the size and the machine's cores decide (one band for
  // small images, at most 8). Adaptive filtering is libpng's and takes one thread.
  int bands = 0;

  // What screenshots use: zlib's fastest level with the "up" filter on every row, several
  // times faster than the defaults on window contents at a larger size, and banded
  // (bench/png has the figures).
  [[nodiscard]] static PngSettings screenshot() { return {1, Filter::up}; }
  // libpng's own defaults (zlib level 6, adaptive filtering), for comparison.
  [[nodiscard]] static PngSettings libraryDefault() { return {6, Filter::adaptive}; }
};

// The PNG of `image` with `settings`: one 8-bit image, RGB for bgrx8 and RGBA for bgra8,
// no metadata chunks, its data in one IDAT chunk. Absent when the image is not well
// formed or the encoder fails. Blocks the caller until every band is done.
[[nodiscard]] std::optional<std::string> encodePng(const Image& image, const PngSettings& settings);

// `image` resampled to `width` x `height` in its own format: each output pixel is the
// area-weighted average of the source pixels under it when shrinking (exact for a
// whole-number shrink, else within one level), and the nearest source pixel when
// enlarging. Large images are scaled in bands on several threads; blocks the caller.
// Absent when the image is not well formed, a side is not positive or memory runs out.
[[nodiscard]] std::optional<Image> scaleImage(const Image& image, int width, int height);

// The image service. Every method may run on any thread and keeps no state.
class Images {
 public:
  virtual ~Images() = default;
  // encodePng with PngSettings::screenshot(), or what a test makes of it.
  [[nodiscard]] virtual std::optional<std::string> png(const Image& image) const = 0;
  [[nodiscard]] virtual std::optional<Image> scaled(const Image& image, int width,
                                                    int height) const = 0;
};

// The real service, process-wide and stateless.
Images& systemImages();

}  // namespace velm::platform
