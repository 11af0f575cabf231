#include "platform/linux/pango_text_measurement.hpp"

#include <pango/pangocairo.h>

namespace velm::platform {

Size PangoTextMeasurement::measure(std::string_view text, Font font,
                                   std::optional<double> wrapWidth) const {
  PangoFontMap* map = pango_cairo_font_map_get_default();  // per thread, owned by Pango
  PangoContext* context = pango_font_map_create_context(map);
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, setupWindowFontFamily);
  pango_font_description_set_absolute_size(description, font.size * PANGO_SCALE);
  pango_font_description_set_weight(description, font.weight == FontWeight::semibold ? PANGO_WEIGHT_SEMIBOLD
                                                 : font.weight == FontWeight::medium ? PANGO_WEIGHT_MEDIUM
                                                                                      : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout, description);
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  if (wrapWidth) {
    pango_layout_set_width(layout, static_cast<int>(*wrapWidth * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  }
  int width = 0;
  int height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  pango_font_description_free(description);
  g_object_unref(layout);
  g_object_unref(context);
  return {static_cast<double>(width), static_cast<double>(height)};
}

}  // namespace velm::platform
