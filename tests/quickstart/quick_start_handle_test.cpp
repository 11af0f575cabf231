#include <gtest/gtest.h>

#include "quick-start/quick_start.hpp"
#include "tests/quickstart/fake_panel.hpp"

namespace velm::quickstart {
namespace {

using platform::Json;
using testing::ControllerFixture;
using testing::visibleLine;

TEST(QuickStartHandle, StringsObjectReplacesEveryTextAndAbsentKeysGoBackToDefaults) {
  ControllerFixture f;
  f.handle(R"({"type":"show","strings":{"send":"Envoyer","placeholder":"Demande","mainChat":"Principal"}})");
  EXPECT_EQ(f.panel.toolTip, "Envoyer");
  EXPECT_EQ(f.panel.placeholder, "Demande");
  EXPECT_EQ(f.panel.chipName, "Principal");

  // Only "send" now: the others are the English defaults again; a non-string counts as absent.
  f.handle(R"({"type":"show","strings":{"send":"Senden","placeholder":5}})");
  EXPECT_EQ(f.panel.toolTip, "Senden");
  EXPECT_EQ(f.panel.placeholder, "Ask Velm anything");
  EXPECT_EQ(f.panel.chipName, "Main chat");
  Strings expected;
  expected.send = "Senden";
  EXPECT_EQ(f.controller.strings(), expected);

  // No "strings", or one that is not an object: the texts stay.
  f.handle(R"({"type":"show"})");
  f.handle(R"({"type":"pick","strings":"x"})");
  EXPECT_EQ(f.controller.strings(), expected);
  EXPECT_EQ(f.pickMode.cantPick, "Can't pick from {app}");
}

TEST(QuickStartHandle, LogoThatDoesNotLoadIsTriedAgainAndTheFirstLoadedOneStays) {
  ControllerFixture f;
  f.panel.loadable = {"/logo/b.png", "/logo/c.png"};
  f.handle(R"({"type":"show","logo":"/logo/a.png"})");
  EXPECT_FALSE(f.controller.hasLogo());
  f.handle(R"({"type":"show","logo":7})");
  f.handle(R"({"type":"pick","logo":"/logo/b.png"})");
  EXPECT_TRUE(f.controller.hasLogo());
  EXPECT_EQ(f.pickMode.mark, "/logo/b.png");
  f.handle(R"({"type":"show","logo":"/logo/c.png"})");
  EXPECT_EQ(f.panel.logoAttempts, (std::vector<std::string>{"/logo/a.png", "/logo/b.png"}));
}

TEST(QuickStartHandle, ChatListIntake) {
  struct Case {
    const char* name;
    const char* chats;
    std::vector<Chat> expected;
  };
  const std::vector<Chat> before = {{"m", "Main", true}, {"t", "Topic", false}};
  const Case cases[] = {
      {"a chat without a name is skipped, main defaults to false",
       R"([{"id":"1","name":"One","main":true},{"id":"2"},{"id":"3","name":"Three"},{"id":"4","name":"Four","main":"yes"}])",
       {{"1", "One", true}, {"3", "Three", false}, {"4", "Four", false}}},
      {"duplicates are kept", R"([{"id":"1","name":"A"},{"id":"1","name":"A"}])",
       {{"1", "A", false}, {"1", "A", false}}},
      {"empty array", "[]", {}},
      {"an object is not a list", R"({"id":"1","name":"A"})", before},
      {"an array holding a number", R"([{"id":"1","name":"A"},3])", before},
      {"null", "null", before},
  };
  for (const Case& c : cases) {
    ControllerFixture f;
    f.handle(R"({"type":"chats","chats":[{"id":"m","name":"Main","main":true},{"id":"t","name":"Topic"}]})");
    f.handle(std::string(R"({"type":"chats","chats":)") + c.chats + "}");
    EXPECT_EQ(f.controller.chats(), c.expected) << c.name;
  }
}

TEST(QuickStartHandle, NewChatsWithoutTheChosenIdClearTheChoice) {
  ControllerFixture f;
  f.handle(R"({"type":"show","chats":[{"id":"m","name":"Main","main":true},{"id":"t","name":"Topic"}]})");
  f.controller.openPicker();
  f.controller.pick(1);
  ASSERT_EQ(f.controller.chosen(), (Chat{"t", "Topic", false}));
  EXPECT_EQ(f.panel.chipName, "Topic");

  // Same id under a new name: still chosen, with its old name.
  f.handle(R"({"type":"chats","chats":[{"id":"t","name":"Renamed"}]})");
  EXPECT_EQ(f.controller.chosen(), (Chat{"t", "Topic", false}));
  f.handle(R"({"type":"chats","chats":[{"id":"x","name":"Other"}]})");
  EXPECT_FALSE(f.controller.chosen());
  EXPECT_EQ(f.panel.chipName, "Main chat");
  EXPECT_EQ(f.panel.chipSymbol, "bubble.left");
}

TEST(QuickStartHandle, ChatsRefilterAnOpenPicker) {
  ControllerFixture f;
  f.handle(R"({"type":"show","chats":[{"id":"a","name":"Alpha"}]})");
  f.controller.openPicker();
  f.handle(R"({"type":"chats","chats":[{"id":"a","name":"Alpha"},{"id":"b","name":"Beta"}]})");
  EXPECT_EQ(f.panel.rows.size(), 2u);
  f.controller.closePicker(true);
  f.handle(R"({"type":"chats","chats":[{"id":"a","name":"Alpha"}]})");
  EXPECT_EQ(f.controller.shown().size(), 2u);  // closed: kept until the next opening
}

TEST(QuickStartHandle, ResultOkMustBeTheBooleanTrue) {
  struct Case {
    const char* line;
    bool hides;
    std::string error;
  };
  const Case cases[] = {
      {R"({"type":"result","ok":true})", true, ""},
      {R"({"type":"result","ok":"ok","message":"Nope"})", false, "Nope"},
      {R"({"type":"result","message":"Offline"})", false, "Offline"},
      {R"({"type":"result","ok":1,"message":3})", false, ""},
  };
  for (const Case& c : cases) {
    ControllerFixture f;
    f.handle(R"({"type":"show"})");
    f.panel.typed = "hello";
    f.controller.textDidChange();
    f.controller.send();
    f.take();
    f.handle(c.line);
    EXPECT_FALSE(f.controller.sending()) << c.line;
    EXPECT_EQ(!f.panel.onScreen, c.hides) << c.line;
    EXPECT_EQ(f.panel.typed, c.hides ? "" : "hello") << c.line;
    EXPECT_EQ(f.panel.errorText, c.error) << c.line;
    EXPECT_EQ(f.panel.errorVisible, !c.error.empty()) << c.line;
    EXPECT_EQ(f.take(), c.hides ? std::vector<Json>{visibleLine(false, false, false)} : std::vector<Json>{})
        << c.line;
  }
}

TEST(QuickStartHandle, UnknownOrMissingTypesDoNothing) {
  ControllerFixture f;
  for (const char* line : {R"({})", R"({"type":5})", R"({"type":"SHOW"})", R"({"type":"visible"})"}) {
    f.handle(line);
  }
  EXPECT_TRUE(f.lines.empty());
  EXPECT_FALSE(f.panel.onScreen);
}

}  // namespace
}  // namespace velm::quickstart
