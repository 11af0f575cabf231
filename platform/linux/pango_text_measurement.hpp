// Text measurement with Pango in the desktop's interface font family, sized in pixels
// (one point of the window's layout is one pixel: the setup window is drawn unscaled).
#pragma once

#include "platform/text_measurement.hpp"

namespace velm::platform {

class PangoTextMeasurement final : public TextMeasurement {
 public:
  Size measure(std::string_view text, Font font,
               std::optional<double> wrapWidth = std::nullopt) const override;
};

// The font family the setup window draws with, as Pango names it.
inline constexpr char setupWindowFontFamily[] = "Sans";

}  // namespace velm::platform
