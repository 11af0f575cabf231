#include "quick-start/pick_reader.hpp"

#include <gtest/gtest.h>

#include "platform/dispatch/manual_clock.hpp"
#include "quick-start/unicode_text.hpp"
#include "shared/blocked_apps.hpp"
#include "tests/sim/sim_accessibility.hpp"
#include "tests/sim/sim_desktop.hpp"

namespace velm::quickstart {
namespace {

using platform::AXElement;
using platform::AXURL;
using platform::AXValue;
using platform::Rect;
using sim::SimAccessibility;
using sim::SimWindow;
using Fields = std::map<std::string, std::string>;

constexpr int32_t ownPID = 4242;
constexpr int32_t notes = 501;

// The simulated desktop's scene: Notes (501) in front of Mail (502), a menu bar and a dock.
// Notes' window is 100,100 800x600, titled "Shopping" by the window server.
struct ReaderFixture {
  sim::SimDesktop desktop;
  SimAccessibility ax;
  platform::ManualClock clock;
  PickReader reader{{ax, desktop, desktop, desktop, clock, ownPID}};
  AXElement window = ax.addWindow(notes, {100, 100, 800, 600}, "Shopping list");

  AXElement child(const AXElement& parent, std::string role, Rect frame,
                  SimAccessibility::Attributes more = {}) {
    more["AXRole"] = std::move(role);
    AXElement element = ax.addChild(parent, std::move(more));
    ax.setFrame(element, frame);
    return element;
  }
  std::vector<int32_t> queriedPids() const {
    std::vector<int32_t> pids;
    for (const auto& request : ax.requests()) {
      if (request.call == "copyElementAtPosition") pids.push_back(ax.getPid(request.element).value.value_or(-1));
    }
    return pids;
  }
};

std::vector<int32_t> pids(const std::vector<WindowHit>& hits) {
  std::vector<int32_t> out;
  for (const auto& hit : hits) out.push_back(hit.pid);
  return out;
}

TEST(PickReaderWindows, KeepsWindowsUnderThePointThatCanBePicked) {
  struct Case {
    const char* name;
    SimWindow window;
    platform::Point point;
    bool kept;
  };
  const Case cases[] = {
      {"own window", {70, ownPID, "Self", 0, {0, 0, 400, 400}}, {50, 50}, false},
      {"other application", {70, 600, "Other", 0, {0, 0, 400, 400}}, {50, 50}, true},
      {"minimum edges are inside", {70, 600, "Other", 0, {50, 50, 10, 10}}, {50, 50}, true},
      {"maximum edges are outside", {70, 600, "Other", 0, {40, 40, 10, 10}}, {50, 50}, false},
      {"screen-wide overlay above layer 0", {70, 600, "Shade", 25, {0, 0, 1440, 900}}, {50, 50}, false},
      {"layer 0 covering the display", {70, 600, "Full", 0, {0, 0, 1440, 900}}, {50, 50}, true},
      {"raised but smaller than the display", {70, 600, "Panel", 25, {0, 0, 1440, 899}}, {50, 50}, true},
  };
  for (const Case& c : cases) {
    ReaderFixture f;
    f.desktop.setWindows(std::vector<SimWindow>{c.window});
    EXPECT_EQ(pids(f.reader.windows(c.point)), c.kept ? std::vector<int32_t>{600} : std::vector<int32_t>{})
        << c.name;
  }

  // Alpha 0 is looked through; a missing alpha is not.
  ReaderFixture f;
  platform::WindowListRow clear = SimWindow{71, 600, "Clear", 0, {0, 0, 400, 400}}.row();
  clear.insert_or_assign(std::string(platform::kCGWindowAlpha), platform::RowValue(0.0));
  platform::WindowListRow bare = SimWindow{72, 601, "Bare", 0, {0, 0, 400, 400}}.row();
  bare.erase(std::string(platform::kCGWindowAlpha));
  f.desktop.setWindows(platform::WindowList{clear, bare});
  EXPECT_EQ(pids(f.reader.windows({10, 10})), std::vector<int32_t>{601});
}

TEST(PickReaderElement, SecretHoldingApplicationGivesABlockedPickWithoutBeingRead) {
  ReaderFixture f;
  const std::string secret = *shared::BlockedApps::secrets().begin();
  f.desktop.addApplication({700, secret, "Vault", "/Applications/Vault"});
  f.desktop.setWindows(std::vector<SimWindow>{{80, 700, "Vault", 0, {0, 0, 500, 500}, "Logins"}});
  f.child(f.ax.addWindow(700, {0, 0, 500, 500}), "AXTextField", {10, 10, 100, 20});
  std::vector<int32_t> before;
  const auto pick = f.reader.element({20, 20}, true, [&](int32_t pid) { before.push_back(pid); });
  ASSERT_TRUE(pick);
  EXPECT_EQ(*pick, (Pick{{}, {0, 0, 500, 500}, {}, "Vault", 700, true, "Vault"}));
  EXPECT_TRUE(before.empty());
  EXPECT_TRUE(f.ax.requests().empty());

  // An area over it has no owner.
  const Pick area = f.reader.area({0, 0, 100.5, 40.4}, "Area 101 × 40");
  EXPECT_EQ(area, (Pick{{{"area", "101x40"}}, {0, 0, 100.5, 40.4}, {}, "", 0, false, "Area 101 × 40"}));
}

TEST(PickReaderElement, WithoutAnElementALayerZeroWindowIsPickedAndARaisedOneLooksBehind) {
  ReaderFixture f;
  f.ax.failElementAtPosition(notes, platform::kAXErrorCannotComplete);
  std::vector<int32_t> before;
  const auto pick = f.reader.element({150, 150}, false, [&](int32_t pid) { before.push_back(pid); });
  ASSERT_TRUE(pick);
  EXPECT_EQ(*pick, (Pick{{{"app", "Notes"}, {"window", "Shopping"}}, {100, 100, 800, 600}, {}, "Notes",
                         notes, false, "Notes"}));
  EXPECT_EQ(before, std::vector<int32_t>{notes});
  // Asked twice, 50 ms apart.
  EXPECT_EQ(f.queriedPids(), (std::vector<int32_t>{notes, notes}));
  EXPECT_EQ(f.clock.now(), platform::TimePoint(std::chrono::hours(1)) + std::chrono::milliseconds(50));

  // A raised window with nothing at the point passes the search on to Notes behind it.
  ReaderFixture g;
  g.desktop.addFront(SimWindow{90, 800, "Palette", 3, {120, 120, 100, 100}}.row());
  g.desktop.addApplication({800, "org.example.palette", "Palette", "/opt/palette"});
  (void)g.ax.application(800);
  g.ax.failElementAtPosition(800, platform::kAXErrorNoValue);
  const AXElement button = g.child(g.window, "AXButton", {110, 110, 200, 40}, {{"AXTitle", "Buy"}});
  (void)button;
  const auto behind = g.reader.element({150, 130}, false);
  ASSERT_TRUE(behind);
  EXPECT_EQ(behind->pid, notes);
  EXPECT_EQ(behind->summary, "Notes · Button · Buy");
}

TEST(PickReaderTarget, ChoosesTheControlOrTheMeaningfulAncestor) {
  struct Case {
    const char* name;
    std::function<AXElement(ReaderFixture&)> build;  // gives the element hit
    std::optional<std::string> expectedRole;         // of the target; none: no pick
  };
  const Case cases[] = {
      {"static text inside a button picks the button",
       [](ReaderFixture& f) {
         const AXElement group = f.child(f.window, "AXGroup", {100, 100, 400, 400});
         const AXElement button = f.child(group, "AXButton", {110, 110, 80, 30});
         return f.child(button, "AXStaticText", {112, 112, 40, 20}, {{"AXValue", "OK"}});
       },
       "AXButton"},
      {"static text saying something directly in a scroll area is picked itself",
       [](ReaderFixture& f) {
         const AXElement scroll = f.child(f.window, "AXScrollArea", {100, 100, 400, 400});
         return f.child(scroll, "AXStaticText", {110, 110, 200, 20}, {{"AXValue", "Milk"}});
       },
       "AXStaticText"},
      {"static text under 8 points in a scroll area gives the scroll area",
       [](ReaderFixture& f) {
         const AXElement scroll = f.child(f.window, "AXScrollArea", {100, 100, 400, 400});
         return f.child(scroll, "AXStaticText", {110, 110, 200, 7.9}, {{"AXValue", "Milk"}});
       },
       "AXScrollArea"},
      {"static text of punctuation in a web area gives the web area",
       [](ReaderFixture& f) {
         const AXElement web = f.child(f.window, "AXWebArea", {100, 100, 400, 400});
         return f.child(web, "AXStaticText", {110, 110, 200, 20}, {{"AXValue", "— · …"}});
       },
       "AXWebArea"},
      {"a group whose static child says something",
       [](ReaderFixture& f) {
         const AXElement group = f.child(f.window, "AXGroup", {100, 100, 300, 300});
         f.child(group, "AXStaticText", {110, 110, 50, 20}, {{"AXValue", "Eggs"}});
         return f.child(group, "AXImage", {200, 200, 20, 20});
       },
       "AXGroup"},
      {"a climb that reaches the application gives nothing",
       [](ReaderFixture& f) {
         const AXElement app = f.ax.application(notes);
         f.ax.set(app, "AXRole", AXValue("AXApplication"));
         AXElement loose = f.ax.add(notes, {{"AXRole", AXValue("AXGroup")}, {"AXParent", AXValue(app)}});
         f.ax.setFrame(loose, {100, 100, 50, 50});
         return loose;
       },
       std::nullopt},
      {"forty meaningless ancestors give nothing",
       [](ReaderFixture& f) {
         AXElement e = f.child(f.window, "AXGroup", {100, 100, 300, 300});
         for (int i = 0; i < 40; ++i) e = f.child(e, "AXGroup", {100, 100, 300, 300});
         return e;
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    ReaderFixture f;
    const AXElement hit = c.build(f);
    const auto target = f.reader.target(hit);
    if (!c.expectedRole) {
      EXPECT_FALSE(target) << c.name;
      continue;
    }
    ASSERT_TRUE(target) << c.name;
    EXPECT_EQ(f.reader.string(*target, "AXRole"), c.expectedRole) << c.name;
  }
}

TEST(PickReaderElement, AClimbToNothingGivesNoPickEvenWithWindowsBehind) {
  ReaderFixture f;
  const AXElement app = f.ax.application(notes);
  f.ax.set(app, "AXRole", AXValue("AXApplication"));
  AXElement loose = f.ax.add(notes, {{"AXRole", AXValue("AXGroup")}, {"AXParent", AXValue(app)}});
  f.ax.setElementAtPosition(notes, loose);
  // Mail lies behind Notes at this point.
  EXPECT_FALSE(f.reader.element({400, 300}, true));
  EXPECT_EQ(f.queriedPids(), std::vector<int32_t>{notes});
}

TEST(PickReaderRead, TargetWithoutAUsableFrameGivesNoPick) {
  for (const Rect frame : {Rect{100, 100, 0, 20}, Rect{100, 100, 20, 0}}) {
    ReaderFixture f;
    const AXElement button = f.child(f.window, "AXButton", frame, {{"AXTitle", "Go"}});
    EXPECT_FALSE(f.reader.read(button, "Notes", notes, true));
  }
  ReaderFixture f;
  const AXElement button = f.ax.addChild(f.window, {{"AXRole", AXValue("AXButton")}});
  f.ax.set(button, "AXPosition", AXValue(platform::Point{1, 1}));
  EXPECT_FALSE(f.reader.read(button, "Notes", notes, true));
}

TEST(PickReaderRead, FullReadOfALinkInsideAWebPage) {
  ReaderFixture f;
  const AXElement web = f.child(f.window, "AXWebArea", {100, 100, 800, 600},
                                {{"AXTitle", "Recipes"}, {"AXURL", AXURL{"https://example.org/r"}}});
  const AXElement link = f.child(web, "AXLink", {120, 130, 200, 20},
                                 {{"AXRoleDescription", "link"},
                                  {"AXURL", AXURL{"https://example.org/bread"}},
                                  {"AXWindow", AXValue(f.window)}});
  f.child(link, "AXStaticText", {120, 130, 100, 20}, {{"AXValue", "Bread"}});
  f.child(link, "AXStaticText", {220, 130, 100, 20}, {{"AXValue", "  rolls "}});
  const auto pick = f.reader.read(link, "Notes", notes, true);
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->fields, (Fields{{"app", "Notes"},
                                  {"element", "link"},
                                  {"window", "Shopping list"},
                                  {"page", "Recipes"},
                                  {"url", "https://example.org/r"},
                                  {"link", "https://example.org/bread"},
                                  {"text", "Bread rolls"}}));
  EXPECT_EQ(pick->summary, "Notes · link · Bread rolls");

  // The light read keeps no fields and takes the first child's value.
  const auto light = f.reader.read(link, "Notes", notes, false);
  ASSERT_TRUE(light);
  EXPECT_TRUE(light->fields.empty());
  EXPECT_EQ(light->summary, "Notes · link · Bread");
}

TEST(PickReaderRead, ValuesThatAreNotTextAndAddressesThatAreNotWebAddresses) {
  struct Case {
    const char* name;
    AXValue value;
    std::optional<AXURL> url;
    Fields expected;
  };
  const Case cases[] = {
      {"number value", AXValue(int64_t{1}), std::nullopt, {{"app", "Notes"}, {"element", "CheckBox"}, {"label", "Done"}}},
      {"URL value", AXValue(AXURL{"file:///tmp/a"}), std::nullopt,
       {{"app", "Notes"}, {"element", "CheckBox"}, {"label", "Done"}, {"value", "file:///tmp/a"}}},
      {"value equal to the label", AXValue("Done"), std::nullopt,
       {{"app", "Notes"}, {"element", "CheckBox"}, {"label", "Done"}}},
  };
  for (const Case& c : cases) {
    ReaderFixture f;
    const AXElement box = f.child(f.window, "AXCheckBox", {100, 100, 20, 20},
                                  {{"AXTitle", "Done"}, {"AXValue", c.value}});
    const auto pick = f.reader.read(box, "Notes", notes, true);
    ASSERT_TRUE(pick) << c.name;
    EXPECT_EQ(pick->fields, c.expected) << c.name;
  }
  for (const char* url : {"HTTPS://example.org", "ftp://example.org", "mailto:a@b.c", "https:/x"}) {
    EXPECT_FALSE(PickReader::isWebURL(url)) << url;
  }
  for (const char* url : {"https://example.org", "http://x"}) EXPECT_TRUE(PickReader::isWebURL(url)) << url;
}

TEST(PickReaderRead, SecureFieldsKeepTheirValuesAndGiveTheirFrames) {
  ReaderFixture f;
  const AXElement field = f.child(f.window, "AXTextField", {100, 100, 200, 24},
                                  {{"AXSubrole", "AXSecureTextField"},
                                   {"AXDescription", "Password"},
                                   {"AXValue", "hunter2"},
                                   {"AXSelectedText", "hunter2"}});
  f.child(field, "AXStaticText", {100, 100, 50, 20}, {{"AXValue", "hunter2"}});
  const auto pick = f.reader.read(field, "Notes", notes, true);
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->fields, (Fields{{"app", "Notes"}, {"element", "TextField"}, {"label", "Password"}}));
  EXPECT_EQ(pick->secure, (std::vector<Rect>{Rect{100, 100, 200, 24}}));

  // Inside a picked group: its frame is collected, its text is not.
  ReaderFixture g;
  const AXElement group = g.child(g.window, "AXGroup", {100, 100, 400, 200});
  g.child(group, "AXStaticText", {100, 100, 80, 20}, {{"AXValue", "User"}});
  g.child(group, "AXSecureTextField", {100, 130, 200, 24}, {{"AXValue", "hunter2"}});
  const auto around = g.reader.read(group, "Notes", notes, true);
  ASSERT_TRUE(around);
  EXPECT_EQ(around->fields.at("text"), "User");
  EXPECT_EQ(around->secure, (std::vector<Rect>{Rect{100, 130, 200, 24}}));
}

TEST(PickReaderCollect, JoinsTextInlineAndStartsBlocksOnNewLines) {
  ReaderFixture f;
  const AXElement root = f.child(f.window, "AXGroup", {100, 100, 400, 400});
  f.child(root, "AXStaticText", {0, 0, 1, 1}, {{"AXValue", "Fresh"}});
  f.child(root, "AXStaticText", {0, 0, 1, 1}, {{"AXValue", "milk "}});
  f.child(root, "AXStaticText", {0, 0, 1, 1}, {{"AXValue", "today"}});
  const AXElement link = f.child(root, "AXLink", {0, 0, 1, 1});
  f.child(link, "AXStaticText", {0, 0, 1, 1}, {{"AXValue", "(order)"}});
  const AXElement block = f.child(root, "AXGroup", {0, 0, 1, 1});
  f.child(block, "AXStaticText", {0, 0, 1, 1}, {{"AXValue", "Bread"}});
  f.child(root, "AXStaticText", {0, 0, 1, 1});  // no value
  f.child(root, "AXStaticText", {0, 0, 1, 1}, {{"AXValue", "end"}});
  std::string text;
  int nodes = 0;
  std::vector<Rect> secure;
  f.reader.collect(root, 0, text, nodes, secure);
  EXPECT_EQ(text, "Fresh milk today (order)\nBread end");
  EXPECT_EQ(nodes, 10);
}

TEST(PickReaderCollect, StopsAtItsNodeDepthAndTextLimits) {
  struct Case {
    const char* name;
    int children;       // static texts under the root
    int depth;          // groups the texts sit under
    std::string value;  // each text's value
    size_t expected;    // characters collected
  };
  const Case cases[] = {
      // The root is node 1: 399 texts fit, the 400th... is node 401.
      {"400 nodes", 500, 0, "a", 399 * 2 - 1},
      {"8 levels", 3, 8, "a", 0},
      {"7 levels", 3, 7, "a", 5},
      // Each value appended whole; the budget stops the next one.
      {"4000 characters", 50, 0, std::string(150, 'x'), 27 * 151 - 1},
  };
  for (const Case& c : cases) {
    ReaderFixture f;
    const AXElement root = f.child(f.window, "AXStaticText", {0, 0, 1, 1});
    f.ax.set(root, "AXRole", AXValue("AXGroup"));
    AXElement parent = root;
    for (int i = 0; i < c.depth; ++i) parent = f.child(parent, "AXGroup", {0, 0, 1, 1});
    std::vector<AXElement> kids;
    for (int i = 0; i < c.children; ++i) kids.push_back(f.ax.add(notes, {{"AXRole", AXValue("AXStaticText")}, {"AXValue", AXValue(c.value)}}));
    f.ax.setChildren(parent, kids);
    std::string text;
    int nodes = 0;
    std::vector<Rect> secure;
    f.reader.collect(root, 0, text, nodes, secure);
    std::string expected;
    EXPECT_EQ(text::trimmed(text).size(), c.expected) << c.name;
  }
}

TEST(PickReaderSummary, CutsTextOverSixtyCharactersAndJoinsTheParts) {
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character
  const std::string accent = "e\u0301";                                      // one character
  std::string sixty;
  for (int i = 0; i < 30; ++i) sixty += family + accent;
  struct Case {
    std::string app, element;
    std::optional<std::string> text;
    std::string expected;
  };
  const Case cases[] = {
      {"Notes", "button", sixty, "Notes · button · " + sixty},
      {"Notes", "button", sixty + "x", "Notes · button · " + sixty.substr(0, sixty.size() - accent.size()) + "\u2026"},
      {"", "text", "two\nlines", "text · two lines"},
      {"Notes", "", std::nullopt, "Notes"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PickReader::summary(c.app, c.element, c.text), c.expected);
}

TEST(PickReaderArea, NamesTheWindowUnderItsCentre) {
  ReaderFixture f;
  const Pick pick = f.reader.area({150.5, 120, 200, 99.5}, "Area 200 × 100");
  EXPECT_EQ(pick, (Pick{{{"area", "200x100"}, {"app", "Notes"}, {"window", "Shopping list"}},
                        {150.5, 120, 200, 99.5}, {}, "Notes", notes, false, "Notes · Area 200 × 100"}));

  const Pick nowhere = f.reader.area({1200, 800, 50, 50}, "Area 50 × 50");
  EXPECT_EQ(nowhere, (Pick{{{"area", "50x50"}}, {1200, 800, 50, 50}, {}, "", 0, false, "Area 50 × 50"}));
}

}  // namespace
}  // namespace velm::quickstart
