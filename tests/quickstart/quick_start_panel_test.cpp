#include <gtest/gtest.h>

#include "quick-start/quick_start.hpp"
#include "tests/quickstart/fake_panel.hpp"

namespace velm::quickstart {
namespace {

using platform::Json;
using platform::Rect;
using testing::ControllerFixture;
using testing::visibleLine;

const char* const chats =
    R"({"type":"chats","chats":[{"id":"a","name":"Alpha","main":true},{"id":"b","name":"Beta"},{"id":"c","name":"Ça va"},{"id":"d","name":"Cobalt"}]})";

TEST(QuickStartPanel, ShowPutsThePanelNearTheTopOfTheScreenUnderThePointer) {
  ControllerFixture f;
  f.workspace.screenList.push_back({{1440, 0, 1000, 800}, {1440, 0, 1000, 760}, 1});
  f.workspace.mouse = {1900, 400};
  f.handle(R"({"type":"show"})");
  // Centred on the visible frame, its top a fifth of the visible height below the top.
  EXPECT_EQ(f.panel.panelFrame, (Rect{1440 + 500 - 320, 760 - 152 - 100, 640, 100}));
  EXPECT_EQ(f.take(), std::vector<Json>{visibleLine(true, true, false)});

  f.workspace.mouse = {-500, -500};  // under no screen: the first one
  f.panel.grantsKey = false;
  f.handle(R"({"type":"show"})");
  EXPECT_EQ(f.panel.panelFrame, (Rect{720 - 320, 875 - 175 - 100, 640, 100}));
  EXPECT_EQ(f.take(), std::vector<Json>{visibleLine(true, false, false)});

  ControllerFixture none;
  none.workspace.screenList.clear();
  none.panel.panelFrame = {5, 5, 640, 100};
  none.handle(R"({"type":"show"})");
  EXPECT_EQ(none.panel.panelFrame, (Rect{5, 5, 640, 100}));
}

TEST(QuickStartPanel, HideWritesOnlyWhenSomethingWasShown) {
  struct Case {
    const char* name;
    std::function<void(ControllerFixture&)> before;
    std::vector<Json> expected;
  };
  const Case cases[] = {
      {"already hidden", [](ControllerFixture&) {}, {}},
      {"panel shown", [](ControllerFixture& f) { f.handle(R"({"type":"show"})"); },
       {visibleLine(false, false, false)}},
      {"pick mode active", [](ControllerFixture& f) { f.handle(R"({"type":"pick"})"); },
       {visibleLine(false, false, false)}},
  };
  for (const Case& c : cases) {
    ControllerFixture f;
    c.before(f);
    f.take();
    f.handle(R"({"type":"hide"})");
    EXPECT_EQ(f.take(), c.expected) << c.name;
    EXPECT_FALSE(f.pickMode.running) << c.name;
  }
}

TEST(QuickStartPanel, FitGrowsTheTextAndTableWithinTheirLimitsKeepingTheTop) {
  struct Case {
    double used;
    size_t shown;
    double textHeight;
    double tableHeight;
  };
  const Case cases[] = {{10, 0, 34, 32}, {60, 3, 68, 96}, {400, 10, 150, 224}};
  for (const Case& c : cases) {
    ControllerFixture f;
    std::string list = R"({"type":"chats","chats":[)";
    for (size_t i = 0; i < c.shown; ++i) list += std::string(i ? "," : "") + R"({"id":")" + std::to_string(i) + R"(","name":"n"})";
    f.handle(list + "]}");
    f.controller.openPicker();
    f.panel.usedHeight = c.used;
    f.panel.panelFrame = {100, 500, 640, 100};
    f.panel.fitting = {640, 180};
    f.controller.fit();
    EXPECT_EQ(f.panel.lastFit, (std::pair<double, double>{c.textHeight, c.tableHeight})) << c.used;
    EXPECT_EQ(f.panel.panelFrame, (Rect{100, 420, 640, 180})) << c.used;
  }
}

TEST(QuickStartPanel, PlaceBesideAPickBelowAboveOrAtTheBottom) {
  struct Case {
    const char* name;
    Rect pick;  // global top-left
    Rect expected;
  };
  // The screen is 1440x900 with a visible frame 0,0 1440x875; the panel is 640x100.
  const Case cases[] = {
      {"below, left-aligned", {200, 100, 300, 50}, {200, 900 - 150 - 10 - 100, 640, 100}},
      {"above when near the bottom", {200, 820, 300, 50}, {200, 30 + 50 + 10, 640, 100}},
      {"bottom when neither fits", {200, 5, 300, 880}, {200, 0, 640, 100}},
      {"kept inside at the right edge", {1300, 100, 100, 50}, {800, 640, 640, 100}},
      {"never left of the screen", {-50, 100, 100, 50}, {0, 640, 640, 100}},
  };
  for (const Case& c : cases) {
    ControllerFixture f;
    f.controller.place(c.pick);
    EXPECT_EQ(f.panel.panelFrame, c.expected) << c.name;
  }
}

TEST(QuickStartPanel, PickedPanelComesBesideThePickAndSendsItsContext) {
  ControllerFixture f;
  f.handle(R"({"type":"pick"})");
  EXPECT_EQ(f.take(), std::vector<Json>{visibleLine(true, false, true)});
  ASSERT_EQ(f.pickMode.starts, 1);
  const Pick pick{{{"app", "Notes"}, {"label", "Buy"}}, {200, 100, 300, 50}, {}, "Notes", 501, false, "Notes · Buy"};
  f.pickMode.running = false;
  f.pickMode.onPicked(pick);
  EXPECT_EQ(f.take(), std::vector<Json>{visibleLine(true, true, true)});
  EXPECT_EQ(f.panel.tagText, "Notes · Buy");
  EXPECT_EQ(f.panel.placeholder, "Ask about this");
  EXPECT_EQ(f.panel.panelFrame.y, 900 - 150 - 10 - 100);

  // Return while the screenshot is still being taken does nothing.
  f.panel.typed = "  what is this? \n";
  f.controller.textDidChange();
  EXPECT_FALSE(f.panel.sendEnabled);
  EXPECT_TRUE(f.controller.messageCommand("insertNewline:", false));
  EXPECT_TRUE(f.take().empty());

  ASSERT_EQ(f.captures.size(), 1u);
  f.captures[0].second(std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_TRUE(f.panel.sendEnabled);
  EXPECT_EQ(f.panel.sendLook.background, "velmOrange");
  f.controller.messageCommand("insertNewline:", false);
  EXPECT_EQ(f.take(), std::vector<Json>{Json({{"type", "send"},
                                              {"chatId", ""},
                                              {"main", true},
                                              {"text", "what is this?"},
                                              {"pick",
                                               {{"context", {{"app", "Notes"}, {"label", "Buy"}}},
                                                {"png", "iVBORw0KGgo="}}}})});
  EXPECT_EQ(f.panel.typed, "  what is this? \n");
  EXPECT_FALSE(f.panel.editable);
  EXPECT_FALSE(f.panel.sendEnabled);
}

TEST(QuickStartPanel, AStaleScreenshotIsDropped) {
  ControllerFixture f;
  const Pick first{{{"app", "A"}}, {10, 10, 10, 10}, {}, "A", 1, false, "A"};
  const Pick second{{{"app", "B"}}, {20, 20, 10, 10}, {}, "B", 2, false, "B"};
  f.controller.showPicked(first);
  f.controller.showPicked(second);
  f.captures[0].second(std::string("old"));
  EXPECT_TRUE(f.controller.capturing());
  EXPECT_FALSE(f.controller.shot());
  f.captures[1].second(std::string("new"));
  EXPECT_EQ(f.controller.shot(), "new");

  // Hidden while capturing: the late one is dropped too.
  f.controller.showPicked(first);
  f.handle(R"({"type":"hide"})");
  f.captures[2].second(std::string("late"));
  EXPECT_FALSE(f.controller.shot());
  EXPECT_FALSE(f.controller.attachedPick());

  // No screenshot possible at all: the send button is usable at once, "pick" has no "png".
  ControllerFixture g;
  g.captureAvailable = false;
  g.controller.showPicked(first);
  g.panel.typed = "x";
  g.controller.textDidChange();
  EXPECT_TRUE(g.panel.sendEnabled);
  g.take();
  g.controller.send();
  EXPECT_EQ(g.take().at(0)["pick"], Json({{"context", {{"app", "A"}}}}));
}

TEST(QuickStartPanel, SendGoesToTheChosenTopicAndNeverSendsBlankText) {
  ControllerFixture f;
  f.handle(chats);
  f.handle(R"({"type":"show"})");
  f.take();
  f.panel.typed = " \n\t ";
  f.controller.textDidChange();
  EXPECT_FALSE(f.panel.sendEnabled);
  f.controller.send();
  EXPECT_TRUE(f.take().empty());

  f.controller.openPicker();
  f.panel.filter = "  BE ";
  f.controller.filterDidChange();
  f.controller.filterCommand("insertNewline:");
  EXPECT_EQ(f.panel.placeholder, "Message in Beta");
  EXPECT_EQ(f.panel.chipName, "Beta");
  EXPECT_EQ(f.panel.chipSymbol, "number");
  f.panel.typed = "hi";
  f.controller.textDidChange();
  f.controller.send();
  EXPECT_EQ(f.take(), std::vector<Json>{Json({{"type", "send"}, {"chatId", "b"}, {"main", false}, {"text", "hi"}})});
}

TEST(QuickStartPicker, FilterRows) {
  struct Case {
    std::string query;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"", {"Main chat", "Beta", "Ça va", "Cobalt"}},
      {"c", {"Cobalt"}},
      {" \tC  ", {"Cobalt"}},
      {"ç", {"Ça va"}},
      {"c\u0327", {"Ça va"}},  // canonically equal to ç
      {"c\n", {"No topic chat matches"}},  // a newline is not trimmed
      {"alpha", {"No topic chat matches"}},  // main chats are not listed while filtering
  };
  for (const Case& c : cases) {
    ControllerFixture f;
    f.handle(chats);
    f.controller.openPicker();
    f.panel.filter = c.query;
    f.controller.filterDidChange();
    std::vector<std::string> rows;
    for (const auto& row : f.panel.rows) rows.push_back(row.text);
    EXPECT_EQ(rows, c.rows) << c.query;
    EXPECT_EQ(f.panel.selected, f.controller.shown().empty() ? std::nullopt : std::optional(0)) << c.query;
  }
}

TEST(QuickStartPicker, KeyCommands) {
  ControllerFixture f;
  f.handle(chats);
  f.handle(R"({"type":"show"})");
  EXPECT_TRUE(f.controller.messageCommand("insertTab:", false));
  EXPECT_FALSE(f.panel.hiddenPicker);
  EXPECT_EQ(f.panel.focus, "filter");
  EXPECT_TRUE(f.controller.filterCommand("moveUp:"));
  EXPECT_EQ(f.panel.selected, 0);
  f.controller.filterCommand("moveDown:");
  f.controller.filterCommand("moveDown:");
  f.controller.filterCommand("moveDown:");
  f.controller.filterCommand("moveDown:");
  EXPECT_EQ(f.panel.selected, 3);
  EXPECT_FALSE(f.controller.filterCommand("deleteBackward:"));

  // Escape in the filter closes only the picker.
  f.take();
  EXPECT_TRUE(f.controller.filterCommand("cancelOperation:"));
  EXPECT_TRUE(f.panel.hiddenPicker);
  EXPECT_TRUE(f.panel.onScreen);
  EXPECT_EQ(f.panel.focus, "message");
  EXPECT_TRUE(f.take().empty());

  // An empty list: Return and the arrows do nothing; the picker stays open.
  f.controller.openPicker();
  f.panel.filter = "zzz";
  f.controller.filterDidChange();
  f.panel.selected.reset();
  f.controller.filterCommand("moveDown:");
  EXPECT_FALSE(f.panel.selected);
  f.controller.filterCommand("insertNewline:");
  EXPECT_FALSE(f.panel.hiddenPicker);

  // Choosing the main chat row clears the choice.
  f.panel.filter = "";
  f.controller.filterDidChange();
  f.controller.pick(1);
  ASSERT_TRUE(f.controller.chosen());
  f.controller.openPicker();
  f.controller.pick(0);
  EXPECT_FALSE(f.controller.chosen());
  EXPECT_EQ(f.panel.chipName, "Main chat");

  // Shift+Return breaks the line; Escape in the message hides the panel.
  f.panel.typed = "a";
  f.controller.messageCommand("insertNewline:", true);
  EXPECT_EQ(f.panel.typed, "a\n");
  f.take();
  f.controller.messageCommand("cancelOperation:", false);
  EXPECT_EQ(f.take(), std::vector<Json>{visibleLine(false, false, false)});
}

TEST(QuickStartPanel, PickModeRefusedWithoutTrustAndCancelReportsHidden) {
  ControllerFixture f;
  f.workspace.trusted = false;
  f.handle(R"({"type":"pick"})");
  EXPECT_EQ(f.pickMode.starts, 0);
  EXPECT_EQ(f.take(), std::vector<Json>{visibleLine(false, false, false)});

  f.workspace.trusted = true;
  f.handle(R"({"type":"pick"})");
  f.take();
  f.pickMode.onCancel();
  EXPECT_EQ(f.take(), std::vector<Json>{visibleLine(false, false, false)});
  EXPECT_FALSE(f.panel.onScreen);
}

TEST(QuickStartPanel, LosingKeyHidesOnlyOutsidePickMode) {
  ControllerFixture f;
  f.handle(R"({"type":"show"})");
  f.take();
  f.pickMode.running = true;
  f.controller.panelDidResignKey();
  EXPECT_TRUE(f.take().empty());
  f.pickMode.running = false;
  f.panel.typed = "kept";
  f.controller.panelDidResignKey();
  EXPECT_EQ(f.take(), std::vector<Json>{visibleLine(false, false, false)});
  EXPECT_EQ(f.panel.typed, "kept");
}

TEST(Base64, StandardAlphabetWithPadding) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  EXPECT_EQ(base64(std::string("\xfb\xff\xbf", 3)), "+/+/");
}

}  // namespace
}  // namespace velm::quickstart
