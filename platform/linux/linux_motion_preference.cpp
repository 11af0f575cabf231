#include "platform/linux/linux_motion_preference.hpp"

#include <gio/gio.h>

namespace velm::platform {
namespace {

constexpr const char* schemaId = "org.gnome.desktop.interface";
constexpr const char* animationsKey = "enable-animations";

}  // namespace

// The settings object, absent when the schema or its key is not installed (asking GSettings
// for a missing schema would abort the process).
struct LinuxMotionPreference::Settings {
  GSettings* settings = nullptr;
  ~Settings() {
    if (settings) g_object_unref(settings);
  }
};

LinuxMotionPreference::LinuxMotionPreference() {
  auto settings = std::make_unique<Settings>();
  if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
    if (GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaId, TRUE)) {
      if (g_settings_schema_has_key(schema, animationsKey)) settings->settings = g_settings_new(schemaId);
      g_settings_schema_unref(schema);
    }
  }
  MutexLock hold(mutex_);
  settings_ = std::move(settings);
}

LinuxMotionPreference::~LinuxMotionPreference() = default;

bool LinuxMotionPreference::shouldReduceMotion() const {
  MutexLock hold(mutex_);
  if (!settings_ || !settings_->settings) return false;
  return !g_settings_get_boolean(settings_->settings, animationsKey);
}

}  // namespace velm::platform
