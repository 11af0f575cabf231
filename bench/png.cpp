// PNG encoding of a 1568 x 1000 screenshot: a window-like image (flat panels, text runs,
// controls, one gradient) and a photo-like one (smooth colour with grain), each with the
// screenshot settings (banded on the machine's cores, and in one band) beside libpng's
// defaults; and the scaling that a screenshot or a settle sample of a larger window
// needs. Times are wall clock; "CPU" is the process's, every band's thread included.
// The "bytes" counter is the PNG size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "platform/images.hpp"

namespace {

using velm::platform::Image;
using velm::platform::PngSettings;

constexpr int kWidth = 1568;
constexpr int kHeight = 1000;

struct Canvas {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t{kWidth} * kHeight * 4, 0xff);
  void fill(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
    for (int y = y0; y < y1 && y < kHeight; ++y) {
      for (int x = x0; x < x1 && x < kWidth; ++x) put(x, y, r, g, b);
    }
  }
  void put(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t* p = &pixels[(size_t{static_cast<size_t>(y)} * kWidth + x) * 4];
    p[0] = b;
    p[1] = g;
    p[2] = r;
    p[3] = 0xff;
  }
  Image image() const {
    Image result;
    result.width = kWidth;
    result.height = kHeight;
    result.bytesPerRow = size_t{kWidth} * 4;
    result.format = velm::platform::PixelFormat::bgrx8;
    result.data = std::make_shared<const std::vector<uint8_t>>(pixels);
    return result;
  }
};

// A window: title bar, sidebar with rows, a toolbar of buttons, lines of text whose glyphs
// have grey anti-aliased edges, a selected row and a chart with a gradient.
Image windowLike() {
  Canvas canvas;
  canvas.fill(0, 0, kWidth, kHeight, 250, 250, 250);
  canvas.fill(0, 0, kWidth, 38, 232, 232, 232);
  canvas.fill(0, 38, 260, kHeight, 241, 242, 245);
  canvas.fill(260, 38, 261, kHeight, 210, 210, 210);
  std::mt19937 random(7);
  for (int row = 0; row < 30; ++row) {
    const int y = 60 + row * 30;
    if (row == 4) canvas.fill(0, y - 6, 260, y + 20, 0, 99, 225);
    int x = 24;
    while (x < 200) {
      const int word = 3 + static_cast<int>(random() % 7);
      for (int glyph = 0; glyph < word && x < 230; ++glyph, x += 7) {
        for (int gy = 2; gy < 12; ++gy) {
          for (int gx = 1; gx < 6; ++gx) {
            if ((random() % 3) == 0) continue;
            const uint8_t ink = (gx == 1 || gx == 5) ? 150 : 40;
            canvas.put(x + gx, y + gy, ink, ink, row == 4 ? 255 : ink);
          }
        }
      }
      x += 6;
    }
  }
  for (int button = 0; button < 8; ++button) {
    const int x = 280 + button * 96;
    canvas.fill(x, 48, x + 84, 76, 255, 255, 255);
    canvas.fill(x, 48, x + 84, 49, 200, 200, 200);
    canvas.fill(x, 75, x + 84, 76, 180, 180, 180);
  }
  for (int line = 0; line < 40; ++line) {
    const int y = 100 + line * 20;
    int x = 290;
    while (x < 1200) {
      const int word = 2 + static_cast<int>(random() % 9);
      for (int glyph = 0; glyph < word; ++glyph, x += 7) {
        for (int gy = 3; gy < 13; ++gy) {
          for (int gx = 1; gx < 6; ++gx) {
            if ((random() % 4) == 0) continue;
            const uint8_t ink = (gy == 3 || gy == 12) ? 170 : 30;
            canvas.put(x + gx, y + gy, ink, ink, ink);
          }
        }
      }
      x += 8;
    }
  }
  for (int y = 120; y < 520; ++y) {
    for (int x = 1240; x < 1540; ++x) {
      canvas.put(x, y, static_cast<uint8_t>(x - 1240), static_cast<uint8_t>((y - 120) / 2),
                 200);
    }
  }
  return canvas.image();
}

// Smooth colour fields with per-pixel grain, as a photo shows.
Image photoLike() {
  Canvas canvas;
  std::mt19937 random(11);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int grain = static_cast<int>(random() % 24) - 12;
      const auto channel = [grain](double value) {
        return static_cast<uint8_t>(std::clamp(value + grain, 0.0, 255.0));
      };
      canvas.put(x, y, channel(128 + 90 * std::sin(x / 140.0) * std::cos(y / 90.0)),
                 channel(110 + 70 * std::cos((x + y) / 200.0)),
                 channel(90 + 60 * std::sin(y / 60.0)));
    }
  }
  return canvas.image();
}

void encode(benchmark::State& state, const Image& image, PngSettings settings) {
  size_t bytes = 0;
  for (auto _ : state) {
    auto png = velm::platform::encodePng(image, settings);
    if (!png) {
      state.SkipWithError("encoding failed");
      return;
    }
    bytes = png->size();
    benchmark::DoNotOptimize(png);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

const Image& window() {
  static const Image image = windowLike();
  return image;
}
const Image& photo() {
  static const Image image = photoLike();
  return image;
}

void BM_WindowScreenshotSettings(benchmark::State& state) {
  encode(state, window(), PngSettings::screenshot());
}
void BM_WindowScreenshotOneBand(benchmark::State& state) {
  PngSettings settings = PngSettings::screenshot();
  settings.bands = 1;
  encode(state, window(), settings);
}
void BM_WindowLibraryDefaults(benchmark::State& state) {
  encode(state, window(), PngSettings::libraryDefault());
}
void BM_WindowLevel1NoFilter(benchmark::State& state) {
  encode(state, window(), {1, PngSettings::Filter::none});
}
void BM_PhotoScreenshotSettings(benchmark::State& state) {
  encode(state, photo(), PngSettings::screenshot());
}
void BM_PhotoScreenshotOneBand(benchmark::State& state) {
  PngSettings settings = PngSettings::screenshot();
  settings.bands = 1;
  encode(state, photo(), settings);
}
void BM_PhotoLibraryDefaults(benchmark::State& state) {
  encode(state, photo(), PngSettings::libraryDefault());
}
void BM_PhotoLevel1NoFilter(benchmark::State& state) {
  encode(state, photo(), {1, PngSettings::Filter::none});
}
void scale(benchmark::State& state, const Image& source, int width, int height) {
  for (auto _ : state) {
    auto scaled = velm::platform::scaleImage(source, width, height);
    if (!scaled) {
      state.SkipWithError("scaling failed");
      return;
    }
    benchmark::DoNotOptimize(scaled);
  }
}
// Shrinking a 3136 x 2000 capture of a 2x display to the screenshot's size.
void BM_ScaleHalf(benchmark::State& state) {
  static const Image large = Image::filled(kWidth * 2, kHeight * 2, 0xff808080);
  scale(state, large, kWidth, kHeight);
}
// A window that fills a 1920 x 1080 display, shrunk to a screenshot's 1568 pixels across.
void BM_ScaleFullScreenWindow(benchmark::State& state) {
  static const Image full = Image::filled(1920, 1080, 0xff808080);
  scale(state, full, 1568, 882);
}
// The 48 x 32 settle sample of a 1568 x 1000 window.
void BM_ScaleSettleSample(benchmark::State& state) { scale(state, window(), 48, 32); }

BENCHMARK(BM_WindowScreenshotSettings)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_WindowScreenshotOneBand)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_WindowLibraryDefaults)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_WindowLevel1NoFilter)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PhotoScreenshotSettings)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PhotoScreenshotOneBand)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PhotoLibraryDefaults)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PhotoLevel1NoFilter)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ScaleHalf)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ScaleFullScreenWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ScaleSettleSample)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
