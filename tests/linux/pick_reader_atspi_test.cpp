// The pick reader over the desktop's own accessibility (AT-SPI) and window list: a real
// GTK button and the password entry of the fixture application.
#include <gtest/gtest.h>

#include <functional>

#include "platform/linux/linux_accessibility.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "quick-start/pick_reader.hpp"
#include "tests/support/gtk_fixture_process.hpp"

namespace velm::quickstart {
namespace {

using platform::AXElement;

// The first element below `root` (depth first, at most `limit` visited) that `match` takes.
std::optional<AXElement> find(const PickReader& reader, const AXElement& root,
                              const std::function<bool(const AXElement&)>& match, int& limit) {
  if (--limit < 0) return std::nullopt;
  if (match(root)) return root;
  for (const AXElement& child : reader.children(root)) {
    if (auto found = find(reader, child, match, limit)) return found;
  }
  return std::nullopt;
}

TEST(PickReaderOverAtspi, ReadsAButtonAndKeepsAPasswordOut) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display";
  testing::GtkFixtureProcess fixture({.title = "Pick Fixture", .x = 120, .y = 90, .width = 640, .height = 480, .elements = 0});
  ASSERT_TRUE(fixture.ready());
  static platform::LinuxDesktop desktop;
  const platform::Accessibility& ax = platform::linuxAccessibility();
  PickReader reader({ax, desktop, desktop, desktop, platform::systemClock(), int32_t(::getpid())});

  const AXElement app = ax.createApplication(fixture.pid());
  (void)platform::Accessibility::setMessagingTimeout(app, 2.0f);
  std::optional<AXElement> ok, password;
  for (int attempt = 0; attempt < 50 && (!ok || !password); ++attempt) {
    int limit = 400;
    ok = find(reader, app, [&](const AXElement& e) {
      return reader.string(e, "AXRole") == "AXButton" && reader.string(e, "AXTitle") == "OK";
    }, limit);
    limit = 400;
    password = find(reader, app, [&](const AXElement& e) { return reader.isSecure(e); }, limit);
    if (!ok || !password) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(ok);
  const auto frame = reader.frame(*ok);
  ASSERT_TRUE(frame);

  std::vector<int32_t> before;
  const auto pick = reader.element({frame->midX(), frame->midY()}, true, [&](int32_t pid) { before.push_back(pid); });
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->pid, fixture.pid());
  EXPECT_EQ(before, std::vector<int32_t>{fixture.pid()});
  EXPECT_EQ(pick->fields.at("label"), "OK");
  EXPECT_EQ(pick->fields.at("window"), "Pick Fixture");
  EXPECT_EQ(pick->frame, *frame);
  EXPECT_NE(pick->summary.find("OK"), std::string::npos);

  ASSERT_TRUE(password);
  const auto field = reader.frame(*password);
  ASSERT_TRUE(field);
  const auto secret = reader.element({field->midX(), field->midY()}, true);
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->secure, std::vector<platform::Rect>{*field});
  EXPECT_EQ(secret->fields.count("value"), 0u);
  EXPECT_EQ(secret->fields.count("text"), 0u);
}

}  // namespace
}  // namespace velm::quickstart
