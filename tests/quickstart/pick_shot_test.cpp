#include "quick-start/pick_shot.hpp"

#include <gtest/gtest.h>

#include "shared/blocked_apps.hpp"
#include "tests/sim/sim_display_capture.hpp"

namespace velm::quickstart {
namespace {

using platform::Rect;

constexpr int32_t ownPID = 4242;

// Keeps the last image it was asked to encode.
struct RecordingImages final : platform::Images {
  mutable std::optional<platform::Image> encoded;
  bool fail = false;
  std::optional<std::string> png(const platform::Image& image) const override {
    encoded = image;
    if (fail) return std::nullopt;
    return platform::systemImages().png(image);
  }
  std::optional<platform::Image> scaled(const platform::Image& image, int w, int h) const override {
    return platform::systemImages().scaled(image, w, h);
  }
};

// Display 1 at 0,0 1440x900 (scale 2) and display 2 to its right at 1440,0 1000x800.
struct ShotFixture {
  sim::SimDisplayCapture capture;
  RecordingImages images;
  std::vector<platform::Work> background, main;
  PickShot shot{{capture, images, ownPID, [this](platform::Work w) { background.push_back(std::move(w)); },
                 [this](platform::Work w) { main.push_back(std::move(w)); }}};

  ShotFixture() {
    capture.scene.displays = {{1, {0, 0, 1440, 900}, 2}, {2, {1440, 0, 1000, 800}, 1}};
  }
  static Pick pick(Rect frame, std::vector<Rect> secure = {}) {
    return Pick{{}, frame, std::move(secure), "App", 600, false, "App"};
  }
  uint32_t pixel(int x, int y) const {
    const platform::Image& image = *images.encoded;
    const uint8_t* p = image.data->data() + size_t(y) * image.bytesPerRow + size_t(x) * 4;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
};

TEST(PickShot, ChoosesTheDisplayClipsTheAreaAndCapsTheSize) {
  struct Case {
    const char* name;
    Rect frame;
    std::optional<platform::DisplayID> display;
    Rect source;
    int width, height;
  };
  const Case cases[] = {
      {"small pick, scale 2", {100, 100, 100, 50}, 1, {92, 92, 116, 66}, 232, 132},
      {"1568 cap", {100, 100, 1200, 400}, 1, {92, 92, 1216, 416}, 1568, 536},
      {"over two displays: the centre's, clipped", {1300, 100, 400, 100}, 2, {0, 92, 268, 116}, 268, 116},
      {"centre on no display: the first it overlaps", {2300, 780, 400, 100}, 2, {852, 772, 148, 28}, 148, 28},
      {"on no display at all", {5000, 5000, 10, 10}, std::nullopt, {}, 0, 0},
  };
  for (const Case& c : cases) {
    ShotFixture f;
    const auto png = f.shot.shot(ShotFixture::pick(c.frame));
    const auto calls = f.capture.calls();
    if (!c.display) {
      EXPECT_FALSE(png) << c.name;
      EXPECT_TRUE(calls.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(png) << c.name;
    ASSERT_EQ(calls.size(), 1u) << c.name;
    EXPECT_EQ(calls[0].display.displayID, *c.display) << c.name;
    EXPECT_EQ(calls[0].source, c.source) << c.name;
    EXPECT_EQ(calls[0].width, c.width) << c.name;
    EXPECT_EQ(calls[0].height, c.height) << c.name;
  }
}

TEST(PickShot, LeavesOutThisProgramAndSecretHoldingApplications) {
  ShotFixture f;
  const std::string secret = *shared::BlockedApps::secrets().begin();
  f.capture.scene.applications = {{ownPID, "org.velm.quick-start"}, {700, secret}, {600, "org.example.notes"}};
  // Front to back: our panel, the vault, then the application picked.
  f.capture.windows = {{ownPID, {100, 100, 50, 50}, 0xFF0000FF},
                       {700, {150, 100, 50, 50}, 0xFF00FF00},
                       {600, {0, 0, 1440, 900}, 0xFFFFFFFF}};
  ASSERT_TRUE(f.shot.shot(ShotFixture::pick({100, 100, 100, 50})));
  EXPECT_EQ(f.capture.calls().at(0).excluded, (std::vector<int32_t>{ownPID, 700}));
  // What lies beneath shows where they were (scale 2: 16 pixels of margin).
  EXPECT_EQ(f.pixel(40, 40), 0xFFFFFFFFu);
  EXPECT_EQ(f.pixel(140, 40), 0xFFFFFFFFu);
}

TEST(PickShot, BlacksOutSecureFieldsInsideTheImageOnly) {
  ShotFixture f;
  f.capture.windows = {{600, {0, 0, 1440, 900}, 0xFFFFFFFF}};
  // A field half outside the area, and one wholly outside.
  const Pick pick = ShotFixture::pick({100, 100, 100, 50}, {{80, 120, 40, 10.25}, {500, 500, 10, 10}});
  ASSERT_TRUE(f.shot.shot(pick));
  const platform::Image& image = *f.images.encoded;
  // Area 92,92 116x66 at scale 2: the field covers x 92..120 -> pixels 0..56, y 120..130.25 -> 56..77.
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const bool inside = x < 56 && y >= 56 && y < 77;
      ASSERT_EQ(f.pixel(x, y) & 0xFFFFFF, inside ? 0u : 0xFFFFFFu) << x << "," << y;
    }
  }
}

TEST(PickShot, GivesNothingRatherThanAnUnmaskedImage) {
  ShotFixture f;
  platform::Image broken = platform::Image::filled(10, 10, 0xFFFFFFFF);
  broken.data = std::make_shared<const std::vector<uint8_t>>(8, 0xFF);  // too short for its rows
  EXPECT_FALSE(f.shot.png(broken, {{0, 0, 5, 5}}, {0, 0, 10, 10}));
  EXPECT_FALSE(f.images.encoded);

  // Every other failure is the missing image too.
  struct Case {
    const char* name;
    std::function<void(ShotFixture&)> spoil;
  };
  const Case cases[] = {
      {"content not listed", [](ShotFixture& s) { s.capture.listable = false; }},
      {"capture failed", [](ShotFixture& s) { s.capture.capturable = false; }},
      {"encoding failed", [](ShotFixture& s) { s.images.fail = true; }},
  };
  for (const Case& c : cases) {
    ShotFixture s;
    c.spoil(s);
    EXPECT_FALSE(s.shot.shot(ShotFixture::pick({100, 100, 100, 50}))) << c.name;
  }
}

TEST(PickShot, CaptureAnswersOnTheMainQueueOrAtOnceWhenRecordingIsRefused) {
  ShotFixture f;
  std::vector<std::optional<std::string>> results;
  f.shot.capture(ShotFixture::pick({100, 100, 100, 50}), [&](auto png) { results.push_back(png); });
  EXPECT_TRUE(results.empty());
  ASSERT_EQ(f.background.size(), 1u);
  f.background[0]();
  EXPECT_TRUE(results.empty());
  ASSERT_EQ(f.main.size(), 1u);
  f.main[0]();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0] && results[0]->starts_with("\x89PNG"));

  ShotFixture g;
  g.capture.allowed = false;
  g.shot.capture(ShotFixture::pick({100, 100, 100, 50}), [&](auto png) { results.push_back(png); });
  EXPECT_TRUE(g.background.empty());
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[1]);
}

}  // namespace
}  // namespace velm::quickstart
