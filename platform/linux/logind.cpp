// Speaks org.freedesktop.login1 over GDBus. Connections are made to the system bus's
// address directly rather than through g_bus_get, whose shared connection ends the process
// when the bus goes away.
#include "platform/linux/logind.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/thread_annotations.hpp"

namespace velm::platform::logind {
namespace {

constexpr const char* service = "org.freedesktop.login1";
constexpr const char* managerPath = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";
constexpr const char* sessionInterface = "org.freedesktop.login1.Session";
constexpr int callTimeoutMs = 200;

struct ObjectRelease {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Bus = std::unique_ptr<GDBusConnection, ObjectRelease>;
struct VariantRelease {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantRelease>;

Bus connectSystemBus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  if (address == nullptr) return nullptr;
  error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (error != nullptr) g_error_free(error);
  return Bus(bus);
}

// A call to the login manager; it is never started for this call (no auto-start), so a
// system without it answers at once.
Variant call(GDBusConnection* bus, const char* path, const char* interface, const char* method,
             GVariant* parameters, const char* replyType) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, service, path, interface, method, parameters, G_VARIANT_TYPE(replyType),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMs, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  return Variant(reply);
}

Variant property(GDBusConnection* bus, const std::string& path, const char* interface,
                 const char* name) {
  Variant reply = call(bus, path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", interface, name), "(v)");
  if (!reply) return nullptr;
  GVariant* inner = nullptr;
  g_variant_get(reply.get(), "(v)", &inner);
  return Variant(inner);
}

std::optional<std::string> objectPath(const Variant& reply) {
  if (!reply) return std::nullopt;
  const gchar* path = nullptr;
  g_variant_get(reply.get(), "(&o)", &path);
  if (path == nullptr) return std::nullopt;
  return std::string(path);
}

// Processes started outside the session (a user service) have no session of their own;
// the user's graphical session is then the one that counts.
std::optional<std::string> sessionPath(GDBusConnection* bus) {
  if (auto path = objectPath(call(bus, managerPath, managerInterface, "GetSessionByPID",
                                  g_variant_new("(u)", static_cast<guint32>(::getpid())),
                                  "(o)"))) {
    return path;
  }
  const auto user = objectPath(call(bus, managerPath, managerInterface, "GetUser",
                                    g_variant_new("(u)", static_cast<guint32>(::getuid())),
                                    "(o)"));
  if (!user) return std::nullopt;
  const Variant display = property(bus, *user, "org.freedesktop.login1.User", "Display");
  if (!display || !g_variant_is_of_type(display.get(), G_VARIANT_TYPE("(so)"))) {
    return std::nullopt;
  }
  const gchar* id = nullptr;
  const gchar* path = nullptr;
  g_variant_get(display.get(), "(&s&o)", &id, &path);
  // "/" names no session: the user has no graphical one.
  if (path == nullptr || std::string_view(path) == "/") return std::nullopt;
  return std::string(path);
}

std::optional<bool> boolean(const Variant& value) {
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
  return g_variant_get_boolean(value.get()) != FALSE;
}

// The connection that currentSession() reuses between reads.
Mutex busLock;
Bus& sharedBus() REQUIRES(busLock) {
  static auto* const bus = new Bus;
  return *bus;
}

class SignalWatch final : public Watch {
 public:
  SignalWatch(Bus bus, std::function<void(Signal)> sink)
      : bus_(std::move(bus)), sink_(std::move(sink)) {}

  ~SignalWatch() override {
    for (const guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_.get(), id);
    g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
  }

  void subscribe(const char* path, const char* interface, const char* member) {
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        bus_.get(), service, interface, member, path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &SignalWatch::received, this, nullptr));
  }

  [[nodiscard]] GDBusConnection* bus() const { return bus_.get(); }

 private:
  static void received(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* member, GVariant* parameters, gpointer self) {
    auto* watch = static_cast<SignalWatch*>(self);
    const std::string_view name = member;
    if (name == "PrepareForSleep" || name == "PrepareForShutdown") {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
      gboolean starting = FALSE;
      g_variant_get(parameters, "(b)", &starting);
      // The same signal with false announces the return from sleep.
      if (starting == FALSE) return;
      watch->sink_(name == "PrepareForSleep" ? Signal::prepareForSleep
                                             : Signal::prepareForShutdown);
    } else if (name == "Lock") {
      watch->sink_(Signal::sessionLocked);
    } else if (name == "PropertiesChanged") {
      if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
      const gchar* interface = nullptr;
      GVariant* changed = nullptr;
      g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, nullptr);
      const Variant holder(changed);
      if (std::string_view(interface) != sessionInterface) return;
      const Variant active(g_variant_lookup_value(changed, "Active", G_VARIANT_TYPE_BOOLEAN));
      const Variant locked(g_variant_lookup_value(changed, "LockedHint", G_VARIANT_TYPE_BOOLEAN));
      if (boolean(active) == false) watch->sink_(Signal::sessionInactive);
      if (boolean(locked) == true) watch->sink_(Signal::sessionLocked);
    }
  }

  Bus bus_;
  std::function<void(Signal)> sink_;
  std::vector<guint> subscriptions_;
};

}  // namespace

std::optional<Session> currentSession() {
  MutexLock hold(busLock);
  Bus& bus = sharedBus();
  if (!bus || g_dbus_connection_is_closed(bus.get())) bus = connectSystemBus();
  if (!bus) return std::nullopt;
  const auto path = sessionPath(bus.get());
  if (!path) return std::nullopt;
  const auto active = boolean(property(bus.get(), *path, sessionInterface, "Active"));
  if (!active) return std::nullopt;
  Session session;
  session.active = *active;
  session.locked = boolean(property(bus.get(), *path, sessionInterface, "LockedHint")).value_or(false);
  session.user = ::getuid();
  if (const Variant user = property(bus.get(), *path, sessionInterface, "User");
      user && g_variant_is_of_type(user.get(), G_VARIANT_TYPE("(uo)"))) {
    guint32 uid = 0;
    g_variant_get(user.get(), "(u&o)", &uid, nullptr);
    session.user = uid;
  }
  return session;
}

std::unique_ptr<Watch> watch(std::function<void(Signal)> sink) {
  Bus bus = connectSystemBus();
  if (!bus) return nullptr;
  auto watch = std::make_unique<SignalWatch>(std::move(bus), std::move(sink));
  watch->subscribe(managerPath, managerInterface, "PrepareForSleep");
  watch->subscribe(managerPath, managerInterface, "PrepareForShutdown");
  if (const auto path = sessionPath(watch->bus())) {
    watch->subscribe(path->c_str(), sessionInterface, "Lock");
    watch->subscribe(path->c_str(), "org.freedesktop.DBus.Properties", "PropertiesChanged");
  }
  return watch;
}

}  // namespace velm::platform::logind
