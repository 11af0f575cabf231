#include "computer-use/input/sky_light.hpp"

#include <chrono>
#include <thread>

#include "computer-use/link/serve.hpp"

namespace velm::input {
namespace {

using platform::Event;
using platform::Point;

constexpr std::string_view category = "input";

std::vector<uint8_t> record(uint32_t window) {
  std::vector<uint8_t> bytes(SkyLight::recordSize, 0);
  bytes[4] = 0xF8;
  for (size_t i = 0; i < 4; ++i) bytes[60 + i] = static_cast<uint8_t>(window >> (8 * i));
  return bytes;
}

struct ClickEvent {
  uint32_t type;
  bool atPoint;  // else at (-1, -1)
  int64_t number;
  bool clickState;  // the given state, else the table's own
  int64_t state;
  double pause;
};

}  // namespace

void InputLog::error(std::string_view message) const {
  log_->write(platform::SystemLog::Level::error, link::bundleIdentifier, category, message);
}

void InputLog::info(std::string_view message) const {
  log_->write(platform::SystemLog::Level::info, link::bundleIdentifier, category, message);
}

std::optional<SkyLight> SkyLight::resolve(platform::EventPosting& posting, platform::Clock& clock,
                                          platform::SystemLog& log, const Lookup& lookup) {
  platform::PrivateWindowServer* functions = posting.privateWindowServer();
  const Lookup find = lookup ? lookup : Lookup([functions](std::string_view name) {
    return functions != nullptr && functions->present(name);
  });
  std::string missing;
  for (const std::string_view name : symbols) {
    if (find(name)) continue;
    if (!missing.empty()) missing += ", ";
    missing += name;
  }
  const InputLog input(log);
  if (!missing.empty() || functions == nullptr) {
    if (missing.empty()) {
      for (const std::string_view name : symbols) missing += (missing.empty() ? "" : ", ") + std::string(name);
    }
    input.error("Private input functions are missing: " + missing + ". Using public events.");
    return std::nullopt;
  }
  SkyLight binding{
      [functions](int32_t pid, const std::vector<uint8_t>& bytes) {
        platform::PrivateWindowServer::SerialNumber serial{0, 0};
        const int32_t status = functions->processForPid(pid, serial);
        if (status != 0) return status;
        return functions->postEventRecordTo(serial, bytes);
      },
      [functions](const Event& event, int32_t pid) { functions->eventPostToPid(pid, event); },
      [functions](Event& event, uint32_t field, int64_t value) {
        functions->eventSetIntegerValueField(event, field, value);
      },
      [functions](Event& event, Point local) { functions->eventSetWindowLocation(event, local); },
      &posting,
      [&clock] {
        return static_cast<uint64_t>(clock.now().time_since_epoch().count());
      },
      input,
  };
  return binding;
}

std::vector<uint8_t> SkyLight::activation(uint32_t window, bool active) {
  std::vector<uint8_t> bytes = record(window);
  bytes[8] = 0x0D;
  bytes[138] = active ? 1 : 2;
  return bytes;
}

std::array<std::vector<uint8_t>, 2> SkyLight::keyWindow(uint32_t window) {
  std::array<std::vector<uint8_t>, 2> records{record(window), record(window)};
  for (size_t i = 0; i < records.size(); ++i) {
    std::vector<uint8_t>& bytes = records[i];
    bytes[8] = static_cast<uint8_t>(i + 1);
    bytes[58] = 0x10;
    for (size_t b = 32; b <= 47; ++b) bytes[b] = 0xFF;
  }
  return records;
}

std::optional<std::pair<int64_t, EventFlags>> SkyLight::leftClick(const std::vector<Event>& events) {
  if (events.size() != 2 || events[0].type != platform::kCGEventLeftMouseDown ||
      events[1].type != platform::kCGEventLeftMouseUp) {
    return std::nullopt;
  }
  return std::pair{events[0].field(platform::kCGMouseEventClickState), events[0].flags};
}

SkyLight::PostEvent SkyLight::publicPost() const {
  platform::EventPosting* posting = events;
  return [posting](const Event& event, int32_t pid) { posting->postToPid(pid, event); };
}

SkyLight::Sleep SkyLight::threadSleep() {
  return [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
}

SkyLight::Dispatch SkyLight::direct() {
  return [](const std::function<void()>& body) { body(); };
}

bool SkyLight::click(int32_t pid, uint32_t window, const platform::Rect& windowBounds, Point point, int64_t state,
                     EventFlags flags, std::optional<int32_t> frontmost, const std::function<void()>& check,
                     const std::function<void()>& verifyProcess, const Dispatch& dispatch, const PostEvent& post,
                     const Sleep& sleep) const {
  if (!events->createSource(platform::EventSourceState::hidSystem)) return false;
  const Point local{point.x - windowBounds.minX(), point.y - windowBounds.minY()};
  const auto t = static_cast<int64_t>(uptimeNanoseconds() % 1'000'000'000);

  static constexpr ClickEvent table[] = {
      {platform::kCGEventMouseMoved, true, 2, false, 0, 0.015},
      {platform::kCGEventLeftMouseDown, false, 1, false, 1, 0.001},
      {platform::kCGEventLeftMouseUp, false, 2, false, 1, 0.1},
      {platform::kCGEventLeftMouseDown, true, 3, true, 0, 0.001},
      {platform::kCGEventLeftMouseUp, true, 3, true, 0, 0},
  };
  std::vector<Event> clickEvents;
  for (const ClickEvent& row : table) {
    std::optional<Event> event = events->createEvent(platform::EventSourceState::hidSystem, row.type);
    if (!event) return false;
    event->location = row.atPoint ? point : Point{-1, -1};
    event->flags = row.clickState ? flags : 0;
    setField(*event, platform::kCGMouseEventNumber, row.number);
    setField(*event, platform::kCGMouseEventClickState, row.clickState ? state : row.state);
    setField(*event, platform::kCGMouseEventButtonNumber, 0);
    setField(*event, platform::kCGMouseEventSubtype, 3);
    setField(*event, platform::kCGEventTargetUnixProcessID, pid);
    setField(*event, 51, window);
    setField(*event, 58, t);
    setField(*event, platform::kCGMouseEventWindowUnderMousePointer, window);
    setField(*event, platform::kCGMouseEventWindowUnderMousePointerThatCanHandleThisEvent, window);
    setWindowLocation(*event, row.atPoint ? local : Point{-1, -1});
    clickEvents.push_back(std::move(*event));
  }

  const bool activate = !frontmost || *frontmost != pid;
  if (activate) {
    check();
    int32_t status = 0;
    dispatch([&] { status = postRecord(pid, activation(window, true)); });
    if (status != 0) {
      log.error("Window Server refused the activation record (" + std::to_string(status) +
                "). Using public events.");
      return false;
    }
    sleep(0.01);
  }

  // The index of the release that a posted press leaves pending, if any.
  std::optional<size_t> pending;
  try {
    for (size_t i = 0; i < clickEvents.size(); ++i) {
      if (i == 3) check();
      const Event& event = clickEvents[i];
      dispatch([&] {
        postEvent(event, pid);
        post(event, pid);
      });
      pending.reset();
      if (event.type == platform::kCGEventLeftMouseDown) pending = i + 1;
      if (table[i].pause > 0) sleep(table[i].pause);
    }
  } catch (...) {
    if (pending) {
      // A pressed button is released only into the process that was pressed.
      try {
        verifyProcess();
        postEvent(clickEvents[*pending], pid);
        post(clickEvents[*pending], pid);
      } catch (...) {
        // The click's own failure is the one the caller hears of.
      }
    }
    if (activate) deactivate(pid, window);
    throw;
  }
  if (activate) {
    sleep(0.1);
    deactivate(pid, window);
  }
  return true;
}

bool SkyLight::makeKey(int32_t pid, uint32_t window, const std::function<bool()>& until, double deadline,
                       const std::function<double()>& now, const Dispatch& dispatch, const Sleep& sleep) const {
  int32_t status = 0;
  dispatch([&] { status = postRecord(pid, activation(window, true)); });
  if (status != 0) {
    log.error("Window Server refused the activation record. Using the main window attribute.");
    return false;
  }
  bool accepted = true;
  try {
    dispatch([&] {
      for (const std::vector<uint8_t>& bytes : keyWindow(window)) {
        if (postRecord(pid, bytes) != 0) {
          accepted = false;
          return;
        }
      }
    });
  } catch (...) {
    deactivate(pid, window);
    sleep(0.01);
    throw;
  }
  if (!accepted) {
    log.error("Window Server refused the key-window record. Using the main window attribute.");
    deactivate(pid, window);
    sleep(0.01);
    return false;
  }
  const double limit = std::min(now() + 0.3, deadline);
  if (now() < limit && !until()) {
    while (true) {
      sleep(0.01);
      if (now() >= limit) break;
      if (until()) break;
    }
  }
  deactivate(pid, window);
  sleep(0.01);
  return true;
}

void SkyLight::deactivate(int32_t pid, uint32_t window) const {
  if (postRecord(pid, activation(window, false)) != 0) {
    log.error("Window Server refused the deactivation record.");
  }
}

const std::optional<SkyLight>& SkyLightBinding::shared() {
  std::call_once(once_, [this] { value_ = SkyLight::resolve(posting_, clock_, log_); });
  return value_;
}

}  // namespace velm::input
