// The accessibility bus: a connection of our own to AT-SPI's D-Bus bus (its address from
// the session bus's org.a11y.Bus, else the root window's AT_SPI_BUS property), requests to
// applications with a time-out each, and the object events that keep a cache current.
//
// Spoken with GDBus rather than through libatspi's calls: libatspi keeps one process-wide
// time-out, dispatches its bus on the default main context (which the toolkit's main loop
// runs on another thread in the quick-start panel) and folds every D-Bus error into one
// message text; here each request carries its element's time-out, events are dispatched on
// a main context of our own that only the caller iterates, and errors keep their names.
//
// Not thread-safe: the owner (LinuxAccessibility) serialises every call under its lock.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.hpp"

namespace velm::platform::atspi {

// An object on the bus: the application's unique bus name and the object's path.
struct ObjectRef {
  std::string bus;
  std::string path;

  friend bool operator==(const ObjectRef&, const ObjectRef&) = default;
};

inline constexpr std::string_view rootPath = "/org/a11y/atspi/accessible/root";
inline constexpr std::string_view nullPath = "/org/a11y/atspi/null";

// A GVariant reference that unreferences itself.
struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

// A reply or a status.
struct Reply {
  AXError status = kAXErrorFailure;
  Variant value;
  [[nodiscard]] bool ok() const { return status == kAXErrorSuccess && value != nullptr; }
};

// One request of a batch.
struct Call {
  ObjectRef object;
  const char* interface = nullptr;
  const char* method = nullptr;
  GVariant* parameters = nullptr;  // floating or owned; consumed by the request
  int timeoutMs = 800;
};

// What an object event tells: the sender, the object, the event's interface member
// ("StateChanged", "PropertyChange", ...) and its kind ("focused", "accessible-name", ...),
// with its first detail.
struct ObjectEvent {
  ObjectRef object;
  std::string member;
  std::string kind;
  int32_t detail1 = 0;
};

class Bus {
 public:
  // Connects to the accessibility bus. Absent when it cannot be found or reached.
  [[nodiscard]] static std::unique_ptr<Bus> connect();
  ~Bus();
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  // One request, waiting at most `timeoutMs` for its reply.
  [[nodiscard]] Reply call(const ObjectRef& object, const char* interface, const char* method,
                           GVariant* parameters, int timeoutMs);
  // Several requests sent at once, then their replies, in the order of `calls`. Each
  // request keeps its own time-out.
  [[nodiscard]] std::vector<Reply> batch(std::vector<Call> calls);

  // The pid behind a bus name, asked of the bus itself.
  [[nodiscard]] std::optional<int32_t> pidOf(const std::string& bus, int timeoutMs);
  // The applications registered on the bus: their root objects.
  [[nodiscard]] std::optional<std::vector<ObjectRef>> applications(int timeoutMs);

  // Dispatches the events received so far to the handlers, without waiting.
  void pump();
  // Receives object events; `vanished` receives a bus name that lost its owner.
  void onEvent(std::function<void(const ObjectEvent&)> handler) { eventHandler_ = std::move(handler); }
  void onVanished(std::function<void(const std::string&)> handler) {
    vanishedHandler_ = std::move(handler);
  }

 private:
  Bus(GDBusConnection* connection, GMainContext* context);
  void subscribe();
  void registerEvents();
  static void objectSignal(GDBusConnection*, const gchar* sender, const gchar* path,
                           const gchar* interface, const gchar* member, GVariant* parameters,
                           gpointer self);
  static void ownerSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar*, GVariant* parameters, gpointer self);

  GDBusConnection* connection_;
  GMainContext* context_;
  std::vector<guint> subscriptions_;
  std::function<void(const ObjectEvent&)> eventHandler_;
  std::function<void(const std::string&)> vanishedHandler_;
};

// A reference out of a "(so)" value; absent for the null object.
[[nodiscard]] std::optional<ObjectRef> referenceOf(GVariant* so);

}  // namespace velm::platform::atspi
