#include "platform/banded_png.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "platform/parallel_bands.hpp"

namespace velm::platform {
namespace {

// Rows are filtered into a buffer of about this size before deflate takes them, so that
// the rows stay in cache between the two.
constexpr size_t chunkBytes = 64 * 1024;

uint8_t filterType(PngSettings::Filter filter) {
  switch (filter) {
    case PngSettings::Filter::none: return 0;
    case PngSettings::Filter::sub: return 1;
    case PngSettings::Filter::up: return 2;
    case PngSettings::Filter::average: return 3;
    case PngSettings::Filter::paeth: return 4;
    case PngSettings::Filter::adaptive: break;
  }
  return 0;
}

// One row of pixels as PNG samples: RGB from bgrx8, RGBA from bgra8.
void toSamples(const uint8_t* pixels, int width, bool alpha, uint8_t* samples) {
  if (alpha) {
    for (int x = 0; x < width; ++x, pixels += 4, samples += 4) {
      samples[0] = pixels[2];
      samples[1] = pixels[1];
      samples[2] = pixels[0];
      samples[3] = pixels[3];
    }
    return;
  }
  for (int x = 0; x < width; ++x, pixels += 4, samples += 3) {
    samples[0] = pixels[2];
    samples[1] = pixels[1];
    samples[2] = pixels[0];
  }
}

uint8_t paethPredictor(int left, int above, int upperLeft) {
  const int estimate = left + above - upperLeft;
  const int toLeft = std::abs(estimate - left);
  const int toAbove = std::abs(estimate - above);
  const int toUpperLeft = std::abs(estimate - upperLeft);
  if (toLeft <= toAbove && toLeft <= toUpperLeft) return static_cast<uint8_t>(left);
  if (toAbove <= toUpperLeft) return static_cast<uint8_t>(above);
  return static_cast<uint8_t>(upperLeft);
}

// `row` filtered against `prior` (the row above, zeros above the first) into `out`.
void filterRow(uint8_t type, const uint8_t* row, const uint8_t* prior, size_t length,
               size_t pixelBytes, uint8_t* out) {
  switch (type) {
    case 1:
      for (size_t i = 0; i < pixelBytes; ++i) out[i] = row[i];
      for (size_t i = pixelBytes; i < length; ++i) {
        out[i] = static_cast<uint8_t>(row[i] - row[i - pixelBytes]);
      }
      return;
    case 2:
      for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
      return;
    case 3:
      for (size_t i = 0; i < pixelBytes; ++i) out[i] = static_cast<uint8_t>(row[i] - (prior[i] >> 1));
      for (size_t i = pixelBytes; i < length; ++i) {
        out[i] = static_cast<uint8_t>(row[i] - ((row[i - pixelBytes] + prior[i]) >> 1));
      }
      return;
    case 4:
      for (size_t i = 0; i < pixelBytes; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
      for (size_t i = pixelBytes; i < length; ++i) {
        out[i] = static_cast<uint8_t>(
            row[i] - paethPredictor(row[i - pixelBytes], prior[i], prior[i - pixelBytes]));
      }
      return;
    default: std::memcpy(out, row, length);
  }
}

struct Band {
  int firstRow = 0;
  int endRow = 0;
  bool last = false;
  std::string deflated;  // raw deflate data, ending on a byte boundary
  uLong adler = 1;       // of the filtered rows
  uLong crc = 0;         // of `deflated`
  size_t filteredBytes = 0;
  bool ok = false;
};

class Deflater {
 public:
  explicit Deflater(int level) {
    // Raw deflate: the zlib header and the Adler-32 sum are written once for all bands.
    ready_ = deflateInit2(&stream_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ready_) deflateEnd(&stream_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] size_t bound(size_t length) { return deflateBound(&stream_, length); }

  // Deflates `length` bytes into `out` from written() on (growing it when full) with
  // `flush`: for Z_NO_FLUSH
  // until all input is taken, for Z_SYNC_FLUSH until everything is written out, for
  // Z_FINISH until the stream's end.
  bool put(const uint8_t* bytes, size_t length, int flush, std::string& out) {
    stream_.next_in = const_cast<Bytef*>(bytes);
    stream_.avail_in = static_cast<uInt>(length);
    for (;;) {
      if (stream_.total_out >= out.size()) out.resize(out.size() + out.size() / 2 + 4096);
      const size_t room = std::min<size_t>(out.size() - stream_.total_out,
                                           std::numeric_limits<uInt>::max());
      stream_.next_out = reinterpret_cast<Bytef*>(out.data()) + stream_.total_out;
      stream_.avail_out = static_cast<uInt>(room);
      const int status = deflate(&stream_, flush);
      if (status == Z_STREAM_ERROR) return false;
      if (flush == Z_FINISH) {
        if (status == Z_STREAM_END) break;
        if (status == Z_BUF_ERROR && stream_.avail_out != 0) return false;
      } else if (stream_.avail_in == 0 && stream_.avail_out != 0) {
        break;
      }
    }
    return true;
  }
  // How much of `out` the stream has written.
  [[nodiscard]] size_t written() const { return stream_.total_out; }

 private:
  z_stream stream_{};
  bool ready_ = false;
};

void encodeBand(const Image& image, int level, uint8_t type, Band& band) {
  try {
    const bool alpha = image.format == PixelFormat::bgra8;
    const size_t pixelBytes = alpha ? 4 : 3;
    const size_t rowSamples = static_cast<size_t>(image.width) * pixelBytes;
    const size_t lineBytes = rowSamples + 1;  // the filter type byte, then the samples
    const size_t chunkRows = std::max<size_t>(1, chunkBytes / lineBytes);
    const uint8_t* pixels = image.data->data();
    const auto rowAt = [&](int y) { return pixels + static_cast<size_t>(y) * image.bytesPerRow; };

    Deflater deflater(level);
    if (!deflater.ready()) return;
    band.filteredBytes = static_cast<size_t>(band.endRow - band.firstRow) * lineBytes;
    std::vector<uint8_t> prior(rowSamples, 0);
    std::vector<uint8_t> row(rowSamples);
    if (band.firstRow > 0) toSamples(rowAt(band.firstRow - 1), image.width, alpha, prior.data());
    std::vector<uint8_t> chunk(chunkRows * lineBytes);
    std::string& out = band.deflated;
    out.resize(deflater.bound(band.filteredBytes) + 64);
    for (int y = band.firstRow; y < band.endRow;) {
      const int rows = static_cast<int>(std::min<size_t>(chunkRows, static_cast<size_t>(band.endRow - y)));
      for (int i = 0; i < rows; ++i, ++y) {
        uint8_t* line = chunk.data() + static_cast<size_t>(i) * lineBytes;
        toSamples(rowAt(y), image.width, alpha, row.data());
        line[0] = type;
        filterRow(type, row.data(), prior.data(), rowSamples, pixelBytes, line + 1);
        row.swap(prior);
      }
      const size_t length = static_cast<size_t>(rows) * lineBytes;
      band.adler = adler32_z(band.adler, chunk.data(), length);
      const bool end = y == band.endRow;
      const int flush = !end ? Z_NO_FLUSH : band.last ? Z_FINISH : Z_SYNC_FLUSH;
      if (!deflater.put(chunk.data(), length, flush, out)) return;
    }
    out.resize(deflater.written());
    band.crc = crc32_z(0, reinterpret_cast<const Bytef*>(out.data()), out.size());
    band.ok = true;
  } catch (const std::bad_alloc&) {
    band.ok = false;
  }
}

void putBigEndian(std::string& out, uint32_t value) {
  const std::array<char, 4> bytes{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                                  static_cast<char>(value >> 8), static_cast<char>(value)};
  out.append(bytes.data(), bytes.size());
}

void putChunk(std::string& out, const char* type, const std::string& data) {
  putBigEndian(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.append(type, 4);
  out += data;
  putBigEndian(out, static_cast<uint32_t>(crc32_z(
                        0, reinterpret_cast<const Bytef*>(out.data() + start), out.size() - start)));
}

int bandCount(const Image& image, const PngSettings& settings, size_t filteredBytes) {
  const int count = settings.bands > 0 ? settings.bands : bandsFor(filteredBytes);
  return std::clamp(count, 1, image.height);
}

}  // namespace

std::optional<std::string> encodeBandedPng(const Image& image, const PngSettings& settings) {
  if (settings.filter == PngSettings::Filter::adaptive || !image.isWellFormed()) return std::nullopt;
  const int level = std::clamp(settings.compressionLevel, 0, 9);
  const uint8_t type = filterType(settings.filter);
  const bool alpha = image.format == PixelFormat::bgra8;
  const size_t lineBytes = static_cast<size_t>(image.width) * (alpha ? 4 : 3) + 1;
  if (lineBytes > std::numeric_limits<size_t>::max() / static_cast<size_t>(image.height)) {
    return std::nullopt;
  }
  const size_t filteredBytes = lineBytes * static_cast<size_t>(image.height);

  const int count = bandCount(image, settings, filteredBytes);
  std::vector<Band> bands(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    Band& band = bands[static_cast<size_t>(i)];
    band.firstRow = static_cast<int>(static_cast<int64_t>(image.height) * i / count);
    band.endRow = static_cast<int>(static_cast<int64_t>(image.height) * (i + 1) / count);
    band.last = i == count - 1;
  }
  inBands(count, [&](int band) { encodeBand(image, level, type, bands[static_cast<size_t>(band)]); });

  uLong adler = 1;
  size_t deflatedBytes = 0;
  for (const Band& band : bands) {
    if (!band.ok) return std::nullopt;
    adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.filteredBytes));
    deflatedBytes += band.deflated.size();
  }
  // The zlib header: deflate with a 32 KiB window, the level's class, and the check bits
  // that make the two bytes a multiple of 31.
  const int levelClass = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
  const unsigned header = 0x7800u | static_cast<unsigned>(levelClass) << 6;
  const std::array<char, 2> zlibHeader{static_cast<char>(header >> 8),
                                       static_cast<char>((header & 0xffu) + 31 - header % 31)};
  const size_t idatBytes = zlibHeader.size() + deflatedBytes + 4;
  if (idatBytes > 0x7fffffffu) return std::nullopt;

  std::string png;
  png.reserve(8 + 25 + 12 + idatBytes + 12);
  png.append("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  putBigEndian(ihdr, static_cast<uint32_t>(image.width));
  putBigEndian(ihdr, static_cast<uint32_t>(image.height));
  // 8 bits a sample; RGB or RGBA; deflate; adaptive-filter method; not interlaced.
  ihdr += {8, static_cast<char>(alpha ? 6 : 2), 0, 0, 0};
  putChunk(png, "IHDR", ihdr);

  putBigEndian(png, static_cast<uint32_t>(idatBytes));
  const size_t idatStart = png.size();
  png.append("IDAT", 4);
  png.append(zlibHeader.data(), zlibHeader.size());
  uLong crc = crc32_z(0, reinterpret_cast<const Bytef*>(png.data() + idatStart), png.size() - idatStart);
  for (const Band& band : bands) {
    png += band.deflated;
    crc = crc32_combine(crc, band.crc, static_cast<z_off_t>(band.deflated.size()));
  }
  const size_t trailer = png.size();
  putBigEndian(png, static_cast<uint32_t>(adler));
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(png.data() + trailer), 4);
  putBigEndian(png, static_cast<uint32_t>(crc));
  putChunk(png, "IEND", {});
  return png;
}

}  // namespace velm::platform
