#include "computer-use/desktop/window_occluder.hpp"

namespace velm::link {

platform::Json WindowOccluder::metadata() const {
  const platform::Rect frame = bounds.standardized();
  platform::Json object = {
      {"pid", pid},
      {"app", app},
      {"layer", layer},
      {"window", window},
      {"bounds", platform::Json::array({frame.x, frame.y, frame.width, frame.height})},
  };
  if (bundleId && !bundleId->empty()) object["bundleId"] = *bundleId;
  return object;
}

}  // namespace velm::link
