// Measures text as the toolkit draws it, for layouts that are computed before they are
// shown. Implementations: Pango (platform/linux/pango_text_measurement.hpp) and a
// fixed-advance one for tests (tests/sim/fixed_advance_text.hpp). Any thread.
#pragma once

#include <optional>
#include <string_view>

#include "platform/geometry.hpp"

namespace velm::platform {

enum class FontWeight { regular, medium, semibold };

struct Font {
  double size = 13;  // points
  FontWeight weight = FontWeight::regular;
  friend bool operator==(const Font&, const Font&) = default;
};

class TextMeasurement {
 public:
  virtual ~TextMeasurement() = default;
  // The natural size of `text` in points in the system font: on one line, or wrapped at
  // `wrapWidth` points when one is given.
  [[nodiscard]] virtual Size measure(std::string_view text, Font font,
                                     std::optional<double> wrapWidth = std::nullopt) const = 0;
};

}  // namespace velm::platform
