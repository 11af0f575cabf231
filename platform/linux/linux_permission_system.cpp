#include "platform/linux/linux_permission_system.hpp"

#include <gio/gio.h>

#include "platform/linux/linux_permission_probes.hpp"

namespace velm::platform {
namespace {

constexpr char interfaceSchema[] = "org.gnome.desktop.interface";
constexpr char accessibilityKey[] = "toolkit-accessibility";

bool setSetting(bool enabled) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (source == nullptr) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, interfaceSchema, TRUE);
  if (schema == nullptr) return false;
  const bool hasKey = g_settings_schema_has_key(schema, accessibilityKey) != FALSE;
  g_settings_schema_unref(schema);
  if (!hasKey) return false;
  GSettings* settings = g_settings_new(interfaceSchema);
  const bool written = g_settings_set_boolean(settings, accessibilityKey, enabled) != FALSE;
  g_settings_sync();
  g_object_unref(settings);
  return written;
}

// Only a session bus that is announced: GLib would otherwise launch one of its own.
bool sessionBusAnnounced() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  gchar* path = g_build_filename(runtime, "bus", nullptr);
  const bool present = g_file_test(path, G_FILE_TEST_EXISTS) != FALSE;
  g_free(path);
  return present;
}

bool setBusProperty(bool enabled) {
  if (!sessionBusAnnounced()) return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(enabled)),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  g_object_unref(bus);
  if (error != nullptr) g_error_free(error);
  if (reply == nullptr) return false;
  g_variant_unref(reply);
  return true;
}

class LinuxPermissionSystem final : public PermissionSystem {
 public:
  bool trustedAccessibilityClient() const override {
    return linuxPermissionProbes().trustedAccessibilityClient();
  }
  bool mayPostEvents() const override { return linuxPermissionProbes().mayPostEvents(); }
  bool mayCaptureScreen() const override { return linuxPermissionProbes().mayCaptureScreen(); }
  void requestAccessibilityTrust() override { (void)setSessionAccessibility(true); }
  void requestPostEventAccess() override {}
  void requestScreenCaptureAccess() override {}
};

}  // namespace

bool setSessionAccessibility(bool enabled) {
  const bool setting = setSetting(enabled);
  const bool property = setBusProperty(enabled);
  return setting || property;
}

PermissionSystem& linuxPermissionSystem() {
  static LinuxPermissionSystem* const system = new LinuxPermissionSystem;
  return *system;
}

}  // namespace velm::platform
