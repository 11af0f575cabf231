// Text measurement for tests: every code point is `advance` × the font size wide and a line
// is `lineHeight` × the font size high; wrapping breaks at the width, between any code
// points, so line counts are easy to compute by hand.
#pragma once

#include <cmath>

#include "platform/text_measurement.hpp"

namespace velm::sim {

class FixedAdvanceText final : public platform::TextMeasurement {
 public:
  double advance = 0.5;
  double lineHeight = 1.25;

  platform::Size measure(std::string_view text, platform::Font font,
                         std::optional<double> wrapWidth = std::nullopt) const override {
    double points = 0;
    for (unsigned char byte : text) {
      if ((byte & 0xC0) != 0x80) points += 1;  // one per code point
    }
    const double width = points * advance * font.size;
    const double line = lineHeight * font.size;
    if (!wrapWidth || width <= *wrapWidth) return {width, line};
    return {*wrapWidth, std::ceil(width / *wrapWidth) * line};
  }
};

}  // namespace velm::sim
