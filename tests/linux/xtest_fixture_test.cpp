// End to end on the test display: events synthesised by WindowInput and posted through the
// XTest service reach the GTK fixture application, which is read back through AT-SPI.
#include <atspi/atspi.h>
#include <unicode/unistr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/linux/x11_scene.hpp"

#include <chrono>
#include <string>
#include <thread>

#include "computer-use/input/window_input.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/linux/keyboard_layout_xkb.hpp"
#include "platform/linux/xtest_event_posting.hpp"
#include "tests/sim/sim_system_log.hpp"

extern char** environ;

namespace velm::input {
namespace {

using namespace std::chrono_literals;
using platform::Point;

// The fixture application as a child process: its standard output read line by line.
class Fixture {
 public:
  bool start(const std::vector<std::string>& arguments) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string program = std::string(VELM_FIXTURE_DIR) + "/velm-gtk-fixture";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    return spawned == 0;
  }

  ~Fixture() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
  }

  // The next line that starts with `prefix`, within `limit`.
  std::optional<std::string> line(const std::string& prefix, std::chrono::milliseconds limit = 5000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
      for (size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
        std::string found = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        if (found.starts_with(prefix)) return found;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd ready{output_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[512];
      const ssize_t count = ::read(output_, chunk, sizeof chunk);
      if (count <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(count));
    }
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
};

template <typename T>
struct Unref {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
using Accessible = std::unique_ptr<AtspiAccessible, Unref<AtspiAccessible>>;

std::string nameOf(AtspiAccessible* accessible) {
  gchar* name = atspi_accessible_get_name(accessible, nullptr);
  std::string result = name != nullptr ? name : "";
  g_free(name);
  return result;
}

Accessible find(AtspiAccessible* node, AtspiRole role, const std::string& name, int depth = 0) {
  if (depth > 30) return nullptr;
  if (atspi_accessible_get_role(node, nullptr) == role && nameOf(node) == name) {
    return Accessible(static_cast<AtspiAccessible*>(g_object_ref(node)));
  }
  const gint count = atspi_accessible_get_child_count(node, nullptr);
  for (gint i = 0; i < count && i < 200; ++i) {
    Accessible child(atspi_accessible_get_child_at_index(node, i, nullptr));
    if (!child) continue;
    if (Accessible found = find(child.get(), role, name, depth + 1)) return found;
  }
  return nullptr;
}

// The element of the fixture with that role and name, once the fixture has registered.
Accessible element(pid_t pid, AtspiRole role, const std::string& name) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    Accessible desktop(atspi_get_desktop(0));
    const gint count = desktop ? atspi_accessible_get_child_count(desktop.get(), nullptr) : 0;
    for (gint i = 0; i < count; ++i) {
      Accessible application(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
      if (!application || atspi_accessible_get_process_id(application.get(), nullptr) != static_cast<guint>(pid)) {
        continue;
      }
      if (Accessible found = find(application.get(), role, name)) return found;
    }
    std::this_thread::sleep_for(100ms);
  }
  return nullptr;
}

Point centre(AtspiAccessible* accessible) {
  AtspiComponent* component = atspi_accessible_get_component_iface(accessible);
  AtspiRect* rect = component ? atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr) : nullptr;
  Point point{rect ? rect->x + rect->width / 2.0 : -1, rect ? rect->y + rect->height / 2.0 : -1};
  g_free(rect);
  if (component) g_object_unref(component);
  return point;
}

std::string textOf(AtspiAccessible* accessible) {
  AtspiText* text = atspi_accessible_get_text_iface(accessible);
  gchar* value = text ? atspi_text_get_text(text, 0, -1, nullptr) : nullptr;
  std::string result = value != nullptr ? value : "";
  g_free(value);
  if (text) g_object_unref(text);
  return result;
}

// 200 characters: Latin with accents, Greek, CJK and emoji, several of each kind and in
// an order that makes the spare key codes rotate.
std::string mixedText() {
  const std::vector<std::string> pieces{"àéîõü", "ÇñÅ", "αβγδεζηθ", "ΩΣ", "漢字仮名", "日本語", "👍🎉", "🚀😀", "abcXYZ", " ,.!?"};
  std::vector<std::string> characters;
  for (const std::string& piece : pieces) {
    const icu::UnicodeString units = icu::UnicodeString::fromUTF8(piece);
    for (int32_t i = 0; i < units.length(); i = units.moveIndex32(i, 1)) {
      std::string one;
      units.tempSubStringBetween(i, units.moveIndex32(i, 1)).toUTF8String(one);
      characters.push_back(one);
    }
  }
  std::string text;
  for (size_t i = 0; i < 200; ++i) text += characters[(i * 7) % characters.size()];
  return text;
}

class XTestFixtureTest : public testing::X11Scene {
 protected:
  void SetUp() override {
    X11Scene::SetUp();
    if (display_ == nullptr) return;
    atspi_init();
    ASSERT_TRUE(fixture.start({"--at", "300,200"}));
    const std::optional<std::string> ready = fixture.line("ready ");
    ASSERT_TRUE(ready) << "the fixture did not show its window";
    window = std::stoul(ready->substr(6));
    service = platform::XTestEventPosting::open(log, "com.velm.desktop");
    ASSERT_TRUE(service);
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 15, 25);
    XSync(display_, False);
  }

  std::pair<int, int> corePointer() {
    Window root = None;
    Window child = None;
    int x = 0;
    int y = 0;
    int wx = 0;
    int wy = 0;
    unsigned mask = 0;
    XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
  }

  // Runs one operation in screen coordinates (the window's origin is the screen's).
  void run(const WindowInput& input) {
    const WindowInput::Synthesis synthesis{*service, platform::systemClock(), rootBounds().height};
    std::unique_ptr<platform::KeyboardLayout> layout = platform::currentKeyboardLayout();
    input.execute(
        static_cast<uint32_t>(window), rootBounds(), synthesis, [](Point p) { return p; },
        [&](const std::string& key, EventFlags flags) { return WindowInput::physicalKey(key, flags, layout.get()); },
        [&](std::optional<Point>, const std::vector<platform::Event>& events) {
          for (const platform::Event& event : events) service->postToPid(fixture.pid(), event);
        },
        [&](const platform::Event& event) { service->postToPid(fixture.pid(), event); }, [](Point) {},
        [](const WindowInput::PointerFeedback&) {});
    service->synchronize();
  }

  Fixture fixture;
  unsigned long window = 0;
  sim::SimSystemLog log;
  std::unique_ptr<platform::XTestEventPosting> service;
};

TEST_F(XTestFixtureTest, AClickPressesTheButtonAndLeavesTheUsersPointer) {
  Accessible ok = element(fixture.pid(), ATSPI_ROLE_PUSH_BUTTON, "OK");
  ASSERT_TRUE(ok);
  const Point at = centre(ok.get());
  run(WindowInput(WindowInput::Click{at, WindowInput::Button::left, 1}, 0));
  EXPECT_EQ(fixture.line("clicked "), std::optional<std::string>("clicked OK"));
  EXPECT_EQ(corePointer(), (std::pair{15, 25}));
  // The service's own pointer went there instead, to the server's whole pixels.
  const std::optional<Point> own = service->pointerLocation();
  ASSERT_TRUE(own);
  EXPECT_NEAR(own->x, at.x, 1.0);
  EXPECT_NEAR(own->y, at.y, 1.0);
}

TEST_F(XTestFixtureTest, MixedScriptTextArrivesWholeAndInOrder) {
  Accessible entry = element(fixture.pid(), ATSPI_ROLE_TEXT, "Name");
  ASSERT_TRUE(entry);
  // The window gets the keyboard focus as make-key gives it where no window manager runs.
  XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
  run(WindowInput(WindowInput::Click{centre(entry.get()), WindowInput::Button::left, 1}, 0));
  run(WindowInput(WindowInput::Key{"a"}, maskCommand));  // select the old text, as cmd+a does
  const std::string text = mixedText();
  run(WindowInput(WindowInput::Text{text}, 0));
  std::string typed;
  for (int i = 0; i < 50 && (typed = textOf(entry.get())) != text; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(typed, text);
  EXPECT_EQ(corePointer(), (std::pair{15, 25}));
}

}  // namespace
}  // namespace velm::input
