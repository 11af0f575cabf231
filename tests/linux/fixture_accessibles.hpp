// The GTK fixture's accessibles read straight from AT-SPI (not through our accessibility
// service), so a display test can find a control by role and name and aim at it.
#pragma once

#include <atspi/atspi.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/geometry.hpp"

namespace velm::testing {

struct AccessibleUnref {
  void operator()(AtspiAccessible* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using Accessible = std::unique_ptr<AtspiAccessible, AccessibleUnref>;

inline std::string nameOf(AtspiAccessible* accessible) {
  gchar* name = atspi_accessible_get_name(accessible, nullptr);
  std::string result = name != nullptr ? name : "";
  g_free(name);
  return result;
}

// The first accessible of that role and name at or below `node`, depth first.
inline Accessible findAccessible(AtspiAccessible* node, AtspiRole role, const std::string& name, int depth = 0) {
  if (depth > 30) return nullptr;
  if (atspi_accessible_get_role(node, nullptr) == role && nameOf(node) == name) {
    return Accessible(static_cast<AtspiAccessible*>(g_object_ref(node)));
  }
  const gint count = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < count && i < 200; ++i) {
    Accessible child(atspi_accessible_get_child_at_index(node, i, nullptr));
    if (!child) continue;
    if (Accessible found = findAccessible(child.get(), role, name, depth + 1)) return found;
  }
  return nullptr;
}

// The accessible of that role and name in the application of process `pid`, asked again
// until the application has registered or `limit` has passed.
inline Accessible fixtureAccessible(pid_t pid, AtspiRole role, const std::string& name,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  atspi_init();
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    Accessible desktop(atspi_get_desktop(0));
    const gint count = desktop ? atspi_accessible_get_child_count(desktop.get(), nullptr) : 0;
    for (gint i = 0; i < count; ++i) {
      Accessible application(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
      if (!application || atspi_accessible_get_process_id(application.get(), nullptr) != static_cast<guint>(pid)) {
        continue;
      }
      if (Accessible found = findAccessible(application.get(), role, name)) return found;
    }
    if (std::chrono::steady_clock::now() >= until) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// The accessible's extents on the screen; absent when it has none.
inline std::optional<platform::Rect> screenExtents(AtspiAccessible* accessible) {
  AtspiComponent* component = atspi_accessible_get_component_iface(accessible);
  AtspiRect* rect = component ? atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr) : nullptr;
  std::optional<platform::Rect> extents;
  if (rect) {
    extents = platform::Rect{static_cast<double>(rect->x), static_cast<double>(rect->y),
                             static_cast<double>(rect->width), static_cast<double>(rect->height)};
  }
  g_free(rect);
  if (component) g_object_unref(component);
  return extents;
}

// The middle of the accessible's extents on the screen; absent when it has none.
inline std::optional<platform::Point> screenCentre(AtspiAccessible* accessible) {
  const std::optional<platform::Rect> rect = screenExtents(accessible);
  if (!rect) return std::nullopt;
  return platform::Point{rect->x + rect->width / 2.0, rect->y + rect->height / 2.0};
}

}  // namespace velm::testing
