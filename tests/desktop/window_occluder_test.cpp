#include "computer-use/desktop/window_occluder.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velm::link {
namespace {

using platform::Json;

TEST(WindowOccluderMetadata, WritesTheStandardisedBounds) {
  struct Case {
    platform::Rect bounds;
    Json written;
  };
  const std::vector<Case> cases = {
      {{100, 50, 40, 30}, {100.0, 50.0, 40.0, 30.0}},
      // A negative extent moves the origin to the minimum corner; keeping the raw origin
      // with the absolute width would shift the rectangle to the right.
      {{100, 50, -40, 30}, {60.0, 50.0, 40.0, 30.0}},
      {{100, 50, 40, -30}, {100.0, 20.0, 40.0, 30.0}},
      {{-10, -20, -5, -6}, {-15.0, -26.0, 5.0, 6.0}},
  };
  for (const Case& c : cases) {
    WindowOccluder occluder;
    occluder.bounds = c.bounds;
    EXPECT_EQ(occluder.metadata()["bounds"], c.written)
        << c.bounds.x << "," << c.bounds.y << "," << c.bounds.width << "," << c.bounds.height;
  }
}

TEST(WindowOccluderMetadata, WritesBundleIdOnlyWhenKnownAndNotEmpty) {
  WindowOccluder occluder;
  occluder.pid = -7;
  occluder.app = "Cover";
  occluder.layer = 25;
  occluder.window = 4294967295U;
  occluder.bounds = {1.5, 2, 3, 4};
  const Json base = {{"pid", -7}, {"app", "Cover"}, {"layer", 25}, {"window", 4294967295U},
                     {"bounds", {1.5, 2.0, 3.0, 4.0}}};

  for (const std::optional<std::string>& absent : {std::optional<std::string>(),
                                                  std::optional<std::string>("")}) {
    occluder.bundleId = absent;
    EXPECT_EQ(occluder.metadata(), base);
  }
  occluder.bundleId = "com.example.cover";
  Json withBundle = base;
  withBundle["bundleId"] = "com.example.cover";
  EXPECT_EQ(occluder.metadata(), withBundle);
}

}  // namespace
}  // namespace velm::link
