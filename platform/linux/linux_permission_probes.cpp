// Maps the three permission questions onto what an X11 + AT-SPI session can tell: see the
// header. XCB rather than Xlib: its errors come back as values, so a refused request never
// reaches a process-wide error handler that would end the program.
#include "platform/linux/linux_permission_probes.hpp"

#include <gio/gio.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace velm::platform {
namespace {

// Each D-Bus call must leave room for the others inside the 2 s alarm of a check run.
constexpr int busCallTimeoutMs = 500;

struct DisplayConnection {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;

  DisplayConnection() = default;
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;
  ~DisplayConnection() {
    if (connection != nullptr) xcb_disconnect(connection);
  }
};

// The display named by DISPLAY, or nothing. Without DISPLAY, xcb would not guess one.
std::unique_ptr<DisplayConnection> openDisplay() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  auto display = std::make_unique<DisplayConnection>();
  int screenNumber = 0;
  display->connection = xcb_connect(name, &screenNumber);
  if (xcb_connection_has_error(display->connection) != 0) return nullptr;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(display->connection));
  for (int i = 0; screens.rem > 0 && i < screenNumber; ++i) xcb_screen_next(&screens);
  if (screens.rem <= 0 || screens.data == nullptr) return nullptr;
  display->root = screens.data->root;
  return display;
}

// The session bus's address, never an auto-launched one: GLib would otherwise start a bus
// of its own (dbus-launch) when none is announced.
std::optional<std::string> sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      address != nullptr && *address != '\0') {
    return std::string(address);
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return std::nullopt;
  const std::string path = std::string(runtime) + "/bus";
  struct stat record {};
  if (::stat(path.c_str(), &record) != 0 || !S_ISSOCK(record.st_mode)) return std::nullopt;
  gchar* escaped = g_dbus_address_escape_value(path.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

struct GObjectRelease {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantRelease {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantRelease>;

Variant busCall(GDBusConnection* bus, const char* interface, const char* method,
                GVariant* parameters, const char* replyType) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.a11y.Bus", "/org/a11y/bus", interface, method, parameters,
      G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, busCallTimeoutMs, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return Variant(reply);
}

bool accessibilityBusEnabled() {
  const std::optional<std::string> address = sessionBusAddress();
  if (!address) return false;
  GError* error = nullptr;
  GDBusConnection* opened = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  if (opened == nullptr) return false;
  const std::unique_ptr<GDBusConnection, GObjectRelease> bus(opened);

  bool enabled = false;
  // The launcher is activatable; asking it starts it, as any AT-SPI client would.
  if (Variant reply = busCall(bus.get(), "org.a11y.Bus", "GetAddress", nullptr, "(s)")) {
    const gchar* busAddress = nullptr;
    g_variant_get(reply.get(), "(&s)", &busAddress);
    if (busAddress != nullptr && *busAddress != '\0') {
      if (Variant value = busCall(bus.get(), "org.freedesktop.DBus.Properties", "Get",
                                  g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"),
                                  "(v)")) {
        GVariant* boxed = nullptr;
        g_variant_get(value.get(), "(v)", &boxed);
        const Variant inner(boxed);
        enabled = inner != nullptr && g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) &&
                  g_variant_get_boolean(inner.get()) != FALSE;
      }
    }
  }
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return enabled;
}

class LinuxPermissionProbes final : public PermissionProbes {
 public:
  bool trustedAccessibilityClient() const override {
    if (openDisplay() == nullptr) return false;
    return accessibilityBusEnabled();
  }

  bool mayPostEvents() const override {
    const auto display = openDisplay();
    if (display == nullptr) return false;
    static constexpr char name[] = "XTEST";
    const xcb_query_extension_cookie_t cookie =
        xcb_query_extension(display->connection, sizeof name - 1, name);
    xcb_query_extension_reply_t* reply =
        xcb_query_extension_reply(display->connection, cookie, nullptr);
    const bool present = reply != nullptr && reply->present != 0;
    std::free(reply);
    return present;
  }

  bool mayCaptureScreen() const override {
    const auto display = openDisplay();
    if (display == nullptr) return false;
    const xcb_get_image_cookie_t cookie = xcb_get_image(
        display->connection, XCB_IMAGE_FORMAT_Z_PIXMAP, display->root, 0, 0, 1, 1, ~0u);
    xcb_generic_error_t* error = nullptr;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(display->connection, cookie, &error);
    const bool readable = reply != nullptr && error == nullptr;
    std::free(reply);
    std::free(error);
    return readable;
  }
};

}  // namespace

PermissionProbes& linuxPermissionProbes() {
  static LinuxPermissionProbes* const probes = new LinuxPermissionProbes;
  return *probes;
}

}  // namespace velm::platform
