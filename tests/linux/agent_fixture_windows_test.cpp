// End to end on the virtual display: the real agent lists, binds, reads and screenshots the
// GTK fixture through the wire protocol, and refuses a terminal.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// After GoogleTest: Xlib defines None.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/support/agent_link.hpp"
#include "tests/support/gtk_fixture_process.hpp"

namespace velm::testing {
namespace {

using platform::Json;

constexpr const char* fixtureBundle = "Velm-gtk-fixture";

// The tree's lines as number, role and fields.
struct Line {
  int64_t number = 0;
  std::string role;
  Json fields;
};

std::vector<Line> linesOf(const std::string& tree) {
  std::vector<Line> lines;
  std::istringstream text(tree);
  std::string raw;
  static const std::regex shape(R"(^\s*(\d+) (\S+) (\{.*\})$)");
  while (std::getline(text, raw)) {
    std::smatch match;
    if (!std::regex_match(raw, match, shape)) continue;
    Json fields = Json::parse(match[3].str(), nullptr, false);
    if (fields.is_discarded()) continue;
    lines.push_back({std::stoll(match[1].str()), match[2].str(), std::move(fields)});
  }
  return lines;
}

const Line* lineWith(const std::vector<Line>& lines, std::string_view role, std::string_view key,
                     std::string_view text) {
  for (const Line& line : lines) {
    if (line.role == role && line.fields.value(std::string(key), std::string()) == text) return &line;
  }
  return nullptr;
}

struct Rgba {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

std::optional<Rgba> decodePng(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  Rgba result{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  result.pixels.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, result.pixels.data(), 0, nullptr) == 0) return std::nullopt;
  return result;
}

class AgentFixtureWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') GTEST_SKIP() << "no display";
    fixture_ = std::make_unique<GtkFixtureProcess>(
        GtkFixtureProcess::Options{"Agent Fixture", 150, 120, 640, 480});
    ASSERT_TRUE(fixture_->ready());
    ASSERT_TRUE(agent_.started());
    const auto hello = agent_.request(Json::parse(R"({"v":1,"id":"hello","method":"hello","params":{"sessionApi":8}})"));
    ASSERT_TRUE(hello);
    ASSERT_EQ(hello->json.value("ok", false), true) << hello->json.dump();
  }

  Json ask(const std::string& id, const std::string& method, Json params = Json::object()) {
    Json request = {{"v", 1}, {"id", id}, {"method", method}};
    if (!params.empty()) request["params"] = std::move(params);
    const auto reply = agent_.request(request);
    lastTail_ = reply ? reply->tail : std::string();
    return reply ? reply->json : Json();
  }

  // Whether the agent serves the method at all: a build whose window worker does not
  // serve it yet answers "desktop_disabled" or "method_unavailable".
  static bool served(const Json& reply) {
    const std::string code = reply.contains("error") ? reply["error"].value("code", std::string()) : "";
    return code != "desktop_disabled" && code != "method_unavailable";
  }

  // The fixture's entry of "windows", waiting for its application to reach the
  // accessibility bus.
  std::optional<Json> fixtureEntry() {
    for (int attempt = 0; attempt < 60; ++attempt) {
      const Json reply = ask("windows-" + std::to_string(attempt), "windows");
      if (!served(reply)) return std::nullopt;
      for (const Json& entry : reply["result"].value("windows", Json::array())) {
        if (entry.value("window", 0ul) == fixture_->window()) return entry;
      }
      ::usleep(100000);
    }
    return std::nullopt;
  }

  std::string bindFixture() {
    if (!fixtureEntry()) return {};
    const Json reply = ask("bind", "bind", {{"bundleId", fixtureBundle}});
    return reply["result"].value("binding", std::string());
  }

  std::unique_ptr<GtkFixtureProcess> fixture_;
  AgentLink agent_;
  std::string lastTail_;
};

TEST_F(AgentFixtureWindows, WindowsListsTheFixtureWithItsTitleAndExactBounds) {
  if (!served(ask("probe", "windows"))) GTEST_SKIP() << "this build does not serve \"windows\"";
  const auto entry = fixtureEntry();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->value("title", std::string()), "Agent Fixture");
  EXPECT_EQ(entry->value("bundleId", std::string()), fixtureBundle);
  EXPECT_EQ((*entry)["bounds"], Json::parse("[150,120,640,480]"));
  EXPECT_EQ(entry->value("ownership", std::string()), "free");
}

TEST_F(AgentFixtureWindows, GetNamesTheControlsWithNumbersAndHidesThePassword) {
  if (!served(ask("probe", "windows"))) GTEST_SKIP() << "this build does not serve \"windows\"";
  const std::string binding = bindFixture();
  ASSERT_FALSE(binding.empty());
  const Json reply = ask("get", "get", {{"binding", binding}, {"window", fixture_->window()}});
  if (!served(reply)) GTEST_SKIP() << "this build does not serve \"get\"";
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  const auto lines = linesOf(reply["result"].value("tree", std::string()));
  const Line* ok = lineWith(lines, "AXButton", "title", "OK");
  ASSERT_NE(ok, nullptr) << reply.dump();
  EXPECT_EQ(ok->fields["actions"], Json::parse(R"(["AXPress"])"));
  EXPECT_NE(lineWith(lines, "AXButton", "title", "Cancel"), nullptr);
  const Line* name = lineWith(lines, "AXTextField", "description", "Name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->fields.value("value", std::string()), "Ada Lovelace");
  const Line* password = lineWith(lines, "AXTextField", "description", "Password");
  ASSERT_NE(password, nullptr);
  EXPECT_FALSE(password->fields.contains("value"));
  EXPECT_FALSE(password->fields.contains("settable"));
  EXPECT_EQ(reply.dump().find("hunter2"), std::string::npos);

  // An element read resolves a number of that read.
  const Json element =
      ask("element", "get", {{"binding", binding}, {"window", fixture_->window()}, {"element", ok->number}});
  ASSERT_EQ(element.value("ok", false), true) << element.dump();
  const auto subtree = linesOf(element["result"].value("tree", std::string()));
  ASSERT_FALSE(subtree.empty());
  EXPECT_EQ(subtree.front().number, ok->number);
  EXPECT_EQ(subtree.front().role, "AXButton");
}

TEST_F(AgentFixtureWindows, ScreenshotIsThePngOfTheWindowsPixels) {
  if (!served(ask("probe", "windows"))) GTEST_SKIP() << "this build does not serve \"windows\"";
  const std::string binding = bindFixture();
  ASSERT_FALSE(binding.empty());
  const Json reply = ask("shot", "get",
                         {{"binding", binding}, {"window", fixture_->window()}, {"screenshot", true}});
  if (!served(reply)) GTEST_SKIP() << "this build does not serve \"get\"";
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  const auto png = decodePng(lastTail_);
  ASSERT_TRUE(png);
  ASSERT_EQ(png->width, 640);
  ASSERT_EQ(png->height, 480);

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XImage* screen = XGetImage(display, DefaultRootWindow(display), 150, 120, 640, 480, AllPlanes, ZPixmap);
  ASSERT_NE(screen, nullptr);
  int different = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      const unsigned long pixel = XGetPixel(screen, x, y);
      const uint8_t* rgba = png->pixels.data() + (static_cast<size_t>(y) * 640 + x) * 4;
      if (rgba[0] != ((pixel >> 16) & 0xff) || rgba[1] != ((pixel >> 8) & 0xff) ||
          rgba[2] != (pixel & 0xff)) {
        ++different;
      }
    }
  }
  XDestroyImage(screen);
  XCloseDisplay(display);
  // The text cursor may blink between the two grabs; everything else is the same.
  EXPECT_LT(different, 640 * 480 / 200);
}

TEST_F(AgentFixtureWindows, FixtureExitReleasesItsBinding) {
  if (!served(ask("probe", "windows"))) GTEST_SKIP() << "this build does not serve \"windows\"";
  const std::string binding = bindFixture();
  ASSERT_FALSE(binding.empty());
  fixture_->stop();
  std::string code;
  for (int attempt = 0; attempt < 50 && code != "binding_not_found"; ++attempt) {
    ::usleep(100000);
    const Json reply = ask("after-" + std::to_string(attempt), "get",
                           {{"binding", binding}, {"window", 1}});
    code = reply["error"].value("code", std::string());
  }
  EXPECT_EQ(code, "binding_not_found");
}

// A terminal is protected: its window is not listed and binding it is refused.
TEST_F(AgentFixtureWindows, XtermIsProtected) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "xterm", geometry = "-geometry", size = "80x24+700+100";
  char* argv[] = {program.data(), geometry.data(), size.data(), nullptr};
  pid_t xterm = -1;
  if (posix_spawnp(&xterm, "xterm", &actions, nullptr, argv, environ) != 0) xterm = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (xterm <= 0) GTEST_SKIP() << "xterm is not installed";
  ::usleep(1500000);
  const Json listed = ask("windows", "windows");
  if (!served(listed)) {
    ::kill(xterm, SIGTERM);
    ::waitpid(xterm, nullptr, 0);
    GTEST_SKIP() << "this build does not serve \"windows\"";
  }
  for (const Json& entry : listed["result"].value("windows", Json::array())) {
    EXPECT_NE(entry.value("bundleId", std::string()), "XTerm") << entry.dump();
  }
  const Json bound = ask("bind", "bind", {{"bundleId", "XTerm"}});
  EXPECT_EQ(bound["error"].value("code", std::string()), "app_blocked") << bound.dump();
  ::kill(xterm, SIGTERM);
  int status = 0;
  ::waitpid(xterm, &status, 0);
}

}  // namespace
}  // namespace velm::testing
