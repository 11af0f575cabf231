#include "platform/linux/atspi_bus.hpp"

#include <cstdlib>
#include <utility>

#include "platform/linux/atspi_vocabulary.hpp"

namespace velm::platform::atspi {
namespace {

constexpr const char* registryName = "org.a11y.atspi.Registry";
constexpr const char* eventInterface = "org.a11y.atspi.Event.Object";

// The events that change what the cache holds. Applications send only the events that
// some client registered for.
constexpr const char* cachedEvents[] = {
    "object:state-changed",
    "object:property-change",
    "object:children-changed",
    "object:text-changed",
};

AXError statusOf(const GError* error) {
  if (error == nullptr) return kAXErrorFailure;
  if (g_dbus_error_is_remote_error(error)) {
    gchar* name = g_dbus_error_get_remote_error(error);
    const AXError status = axError(name != nullptr ? name : "");
    g_free(name);
    return status;
  }
  if (error->domain == G_IO_ERROR &&
      (error->code == G_IO_ERROR_TIMED_OUT || error->code == G_IO_ERROR_CANCELLED)) {
    return kAXErrorCannotComplete;
  }
  // The connection itself failed: nothing on it answers any more.
  if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CLOSED) return kAXErrorCannotComplete;
  if (error->domain == G_DBUS_ERROR) {
    switch (error->code) {
      case G_DBUS_ERROR_NO_REPLY:
      case G_DBUS_ERROR_TIMEOUT:
      case G_DBUS_ERROR_TIMED_OUT: return kAXErrorCannotComplete;
      case G_DBUS_ERROR_UNKNOWN_METHOD:
      case G_DBUS_ERROR_UNKNOWN_OBJECT:
      case G_DBUS_ERROR_SERVICE_UNKNOWN:
      case G_DBUS_ERROR_NAME_HAS_NO_OWNER: return kAXErrorInvalidUIElement;
      default: break;
    }
  }
  return kAXErrorFailure;
}

std::optional<std::string> busAddress() {
  if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address != nullptr && *address) {
    return std::string(address);
  }
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (session == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus",
                                                "org.a11y.Bus", "GetAddress", nullptr,
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                2000, nullptr, &error);
  g_object_unref(session);
  if (reply == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  std::optional<std::string> result;
  if (address != nullptr && *address) result = address;
  g_variant_unref(reply);
  return result;
}

struct BatchState {
  std::vector<Reply>* replies;
  size_t pending = 0;
};

struct BatchSlot {
  BatchState* state;
  size_t index;
};

void batchDone(GObject* source, GAsyncResult* result, gpointer data) {
  auto* slot = static_cast<BatchSlot*>(data);
  GError* error = nullptr;
  GVariant* value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  Reply& reply = (*slot->state->replies)[slot->index];
  if (value != nullptr) {
    reply.status = kAXErrorSuccess;
    reply.value.reset(value);
  } else {
    reply.status = statusOf(error);
    g_clear_error(&error);
  }
  --slot->state->pending;
  delete slot;
}

}  // namespace

std::optional<ObjectRef> referenceOf(GVariant* so) {
  if (so == nullptr || !g_variant_is_of_type(so, G_VARIANT_TYPE("(so)"))) return std::nullopt;
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  g_variant_get(so, "(&s&o)", &bus, &path);
  if (bus == nullptr || path == nullptr || *bus == '\0' || nullPath == path) return std::nullopt;
  return ObjectRef{bus, path};
}

std::unique_ptr<Bus> Bus::connect() {
  const auto address = busAddress();
  if (!address) return nullptr;
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  // A vanished bus must not end the process.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  std::unique_ptr<Bus> bus(new Bus(connection, g_main_context_new()));
  bus->subscribe();
  bus->registerEvents();
  return bus;
}

Bus::Bus(GDBusConnection* connection, GMainContext* context)
    : connection_(connection), context_(context) {}

Bus::~Bus() {
  for (const guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_, id);
  pump();
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  g_main_context_unref(context_);
}

void Bus::subscribe() {
  // Handlers run in our own context, when pump() iterates it.
  g_main_context_push_thread_default(context_);
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(
      connection_, nullptr, eventInterface, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      &Bus::objectSignal, this, nullptr));
  subscriptions_.push_back(g_dbus_connection_signal_subscribe(
      connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Bus::ownerSignal, this,
      nullptr));
  g_main_context_pop_thread_default(context_);
}

void Bus::registerEvents() {
  const ObjectRef registry{registryName, "/org/a11y/atspi/registry"};
  for (const char* event : cachedEvents) {
    // Registries since 2.34 take the properties wanted with the event and the application
    // it is meant for (empty: all); older ones take the event alone.
    Reply reply = call(registry, "org.a11y.atspi.Registry", "RegisterEvent",
                       g_variant_new("(s@ass)", event, g_variant_new_strv(nullptr, 0), ""), 2000);
    if (!reply.ok()) {
      (void)call(registry, "org.a11y.atspi.Registry", "RegisterEvent", g_variant_new("(s)", event),
                 2000);
    }
  }
}

void Bus::objectSignal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar*,
                       const gchar* member, GVariant* parameters, gpointer self) {
  auto* bus = static_cast<Bus*>(self);
  if (!bus->eventHandler_ || sender == nullptr || path == nullptr || member == nullptr) return;
  ObjectEvent event{{sender, path}, member, {}, 0};
  if (g_variant_n_children(parameters) >= 2) {
    GVariant* kind = g_variant_get_child_value(parameters, 0);
    GVariant* detail = g_variant_get_child_value(parameters, 1);
    if (g_variant_is_of_type(kind, G_VARIANT_TYPE_STRING)) event.kind = g_variant_get_string(kind, nullptr);
    if (g_variant_is_of_type(detail, G_VARIANT_TYPE_INT32)) event.detail1 = g_variant_get_int32(detail);
    g_variant_unref(kind);
    g_variant_unref(detail);
  }
  bus->eventHandler_(event);
}

void Bus::ownerSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* parameters, gpointer self) {
  auto* bus = static_cast<Bus*>(self);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
  const gchar* name = nullptr;
  const gchar* oldOwner = nullptr;
  const gchar* newOwner = nullptr;
  g_variant_get(parameters, "(&s&s&s)", &name, &oldOwner, &newOwner);
  // A unique name that loses its owner is an application that left the bus for good.
  if (name != nullptr && name[0] == ':' && newOwner != nullptr && newOwner[0] == '\0' &&
      bus->vanishedHandler_) {
    bus->vanishedHandler_(name);
  }
}

void Bus::pump() {
  if (!g_main_context_acquire(context_)) return;
  while (g_main_context_iteration(context_, FALSE)) {
  }
  g_main_context_release(context_);
}

Reply Bus::call(const ObjectRef& object, const char* interface, const char* method,
                GVariant* parameters, int timeoutMs) {
  GError* error = nullptr;
  GVariant* value = g_dbus_connection_call_sync(connection_, object.bus.c_str(),
                                                object.path.c_str(), interface, method,
                                                parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                timeoutMs, nullptr, &error);
  Reply reply;
  if (value != nullptr) {
    reply.status = kAXErrorSuccess;
    reply.value.reset(value);
  } else {
    reply.status = statusOf(error);
    g_clear_error(&error);
  }
  return reply;
}

std::vector<Reply> Bus::batch(std::vector<Call> calls) {
  std::vector<Reply> replies(calls.size());
  if (calls.empty()) return replies;
  BatchState state{&replies, calls.size()};
  g_main_context_push_thread_default(context_);
  for (size_t i = 0; i < calls.size(); ++i) {
    Call& c = calls[i];
    g_dbus_connection_call(connection_, c.object.bus.c_str(), c.object.path.c_str(), c.interface,
                           c.method, c.parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           c.timeoutMs, nullptr, &batchDone, new BatchSlot{&state, i});
  }
  // Every request ends, with a reply, an error or its time-out.
  while (state.pending > 0) g_main_context_iteration(context_, TRUE);
  g_main_context_pop_thread_default(context_);
  return replies;
}

std::optional<int32_t> Bus::pidOf(const std::string& bus, int timeoutMs) {
  Reply reply = call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                     "GetConnectionUnixProcessID", g_variant_new("(s)", bus.c_str()), timeoutMs);
  if (!reply.ok() || !g_variant_is_of_type(reply.value.get(), G_VARIANT_TYPE("(u)"))) {
    return std::nullopt;
  }
  guint32 pid = 0;
  g_variant_get(reply.value.get(), "(u)", &pid);
  if (pid == 0 || pid > 0x7fffffffu) return std::nullopt;
  return static_cast<int32_t>(pid);
}

std::optional<std::vector<ObjectRef>> Bus::applications(int timeoutMs) {
  Reply reply = call({registryName, std::string(rootPath)}, "org.a11y.atspi.Accessible",
                     "GetChildren", nullptr, timeoutMs);
  if (!reply.ok() || !g_variant_is_of_type(reply.value.get(), G_VARIANT_TYPE("(a(so))"))) {
    return std::nullopt;
  }
  std::vector<ObjectRef> result;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.value.get(), "(a(so))", &iter);
  const gchar* bus = nullptr;
  const gchar* path = nullptr;
  while (g_variant_iter_next(iter, "(&s&o)", &bus, &path)) result.push_back({bus, path});
  g_variant_iter_free(iter);
  return result;
}

}  // namespace velm::platform::atspi
