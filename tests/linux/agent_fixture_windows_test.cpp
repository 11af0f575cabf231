// End to end on the virtual display: the real agent lists, binds, reads and screenshots the
// GTK fixture through the wire protocol, and refuses a terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <string_view>
#include <vector>

// After GoogleTest: Xlib defines None.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/linux/window_manager.hpp"
#include "tests/support/agent_fixture_scene.hpp"
#include "tests/support/png_pixels.hpp"
#include "tests/support/tree_lines.hpp"

namespace velm::testing {
namespace {

using platform::Json;

const TreeLine* lineWith(const std::vector<TreeLine>& lines, std::string_view role, std::string_view key,
                         std::string_view text) {
  for (const TreeLine& line : lines) {
    if (line.role == role && line.fields.value(std::string(key), std::string()) == text) return &line;
  }
  return nullptr;
}

class AgentFixtureWindows : public AgentFixtureScene {
 protected:
  AgentFixtureWindows() : AgentFixtureScene(onThisDisplay({"Agent Fixture", 150, 120, 640, 480})) {}

  // Whether the agent serves the method at all: a build whose window worker does not serve
  // it yet answers "desktop_disabled" or "method_unavailable".
  static bool served(const Json& reply) {
    const std::string failure = code(reply);
    return failure != "desktop_disabled" && failure != "method_unavailable";
  }
};

TEST_F(AgentFixtureWindows, WindowsListsTheFixtureWithItsTitleAndExactBounds) {
  if (!served(ask("probe", "windows"))) GTEST_SKIP() << "this build does not serve \"windows\"";
  const auto entry = fixtureEntry();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->value("title", std::string()), "Agent Fixture");
  EXPECT_EQ(entry->value("bundleId", std::string()), fixtureBundle);
  const std::optional<platform::Rect> listed = listedBounds(*fixture_, options_);
  ASSERT_TRUE(listed);
  EXPECT_EQ((*entry)["bounds"], Json::array({listed->x, listed->y, listed->width, listed->height}));
  if (options_.decorated) {
    // The manager's title bar and borders are the window's too.
    EXPECT_GT(listed->height, 480);
    EXPECT_GE(listed->width, 640);
  }
  EXPECT_EQ(entry->value("ownership", std::string()), "free");
}

TEST_F(AgentFixtureWindows, GetNamesTheControlsWithNumbersAndHidesThePassword) {
  if (!served(ask("probe", "windows"))) GTEST_SKIP() << "this build does not serve \"windows\"";
  const std::string binding = bindFixture();
  ASSERT_FALSE(binding.empty());
  const Json reply = ask("get", "get", {{"binding", binding}, {"window", fixture_->window()}});
  if (!served(reply)) GTEST_SKIP() << "this build does not serve \"get\"";
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  const auto lines = treeLines(reply["result"].value("tree", std::string()));
  const TreeLine* ok = lineWith(lines, "AXButton", "title", "OK");
  ASSERT_NE(ok, nullptr) << reply.dump();
  EXPECT_EQ(ok->fields["actions"], Json::parse(R"(["AXPress"])"));
  EXPECT_NE(lineWith(lines, "AXButton", "title", "Cancel"), nullptr);
  const TreeLine* name = lineWith(lines, "AXTextField", "description", "Name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->fields.value("value", std::string()), "Ada Lovelace");
  const TreeLine* password = lineWith(lines, "AXTextField", "description", "Password");
  ASSERT_NE(password, nullptr);
  EXPECT_FALSE(password->fields.contains("value"));
  EXPECT_FALSE(password->fields.contains("settable"));
  EXPECT_EQ(reply.dump().find("hunter2"), std::string::npos);

  // An element read resolves a number of that read.
  const Json element =
      ask("element", "get", {{"binding", binding}, {"window", fixture_->window()}, {"element", ok->number}});
  ASSERT_EQ(element.value("ok", false), true) << element.dump();
  const auto subtree = treeLines(element["result"].value("tree", std::string()));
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
  // The picture is of the window as listed: under a window manager its decorations too.
  const std::optional<platform::Rect> listed = listedBounds(*fixture_, options_);
  ASSERT_TRUE(listed);
  const int width = static_cast<int>(listed->width);
  const int height = static_cast<int>(listed->height);
  ASSERT_EQ(png->width, width);
  ASSERT_EQ(png->height, height);

  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XImage* screen = XGetImage(display, DefaultRootWindow(display), static_cast<int>(listed->x),
                             static_cast<int>(listed->y), static_cast<unsigned>(width),
                             static_cast<unsigned>(height), AllPlanes, ZPixmap);
  ASSERT_NE(screen, nullptr);
  int different = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(screen, x, y);
      const uint8_t* rgba = png->pixels.data() + (static_cast<size_t>(y) * width + x) * 4;
      if (rgba[0] != ((pixel >> 16) & 0xff) || rgba[1] != ((pixel >> 8) & 0xff) ||
          rgba[2] != (pixel & 0xff)) {
        ++different;
      }
    }
  }
  XDestroyImage(screen);
  XCloseDisplay(display);
  // The text cursor may blink between the two grabs; everything else is the same.
  EXPECT_LT(different, width * height / 200);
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
