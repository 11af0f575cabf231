// "act" over the simulated desktop: input steps posted into the bound window, page scrolls
// sized to their viewport, element actions through accessibility with their value rules,
// the batch's stop at the first failing step, the budget and the settle wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/windows/windows_scene.hpp"

namespace velm::windows {
namespace {

using namespace std::chrono_literals;
using platform::AXElement;
using platform::AXValue;
using platform::Json;
using platform::Point;
using platform::Rect;
using platform::Size;
using scene::WindowsScene;

// The number of the first tree line whose title or description is `name`.
int64_t numberOf(const std::string& tree, const std::string& name) {
  static const std::regex shape(R"(^\s*(\d+) (\S+) (\{.*\})$)");
  std::istringstream lines(tree);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (!std::regex_match(line, match, shape)) continue;
    const Json fields = Json::parse(match[3].str());
    if (fields.value("title", std::string()) == name || fields.value("description", std::string()) == name) {
      return std::stoll(match[1].str());
    }
  }
  ADD_FAILURE() << "no line named " << name << " in\n" << tree;
  return 0;
}

// Notes' window 11 (100,100 800x600) holds the controls below; the scene's capture answers
// the same picture every time, so a batch settles.
class WindowsActTest : public ::testing::Test {
 public:
  WindowsActTest() {
    save = control({{"AXRole", "AXButton"}, {"AXTitle", "Save"}}, {150, 150, 80, 30}, {"AXPress", "AXShowMenu"});
    item = control({{"AXRole", "AXMenuItem"}, {"AXTitle", "Pick Me"}}, {250, 150, 80, 30}, {"AXPick"});
    label = control({{"AXRole", "AXStaticText"}, {"AXTitle", "Label"}}, {350, 150, 80, 30}, {});
    field = control({{"AXRole", "AXTextField"}, {"AXDescription", "Name"}, {"AXValue", "Ada"}}, {150, 200, 200, 30},
                    {});
    secret = control({{"AXRole", "AXTextField"},
                      {"AXSubrole", "AXSecureTextField"},
                      {"AXDescription", "Password"},
                      {"AXValue", "hidden"}},
                     {400, 200, 200, 30}, {});
    check = control({{"AXRole", "AXCheckBox"}, {"AXTitle", "Remember"}, {"AXValue", int64_t{0}}}, {150, 250, 100, 20},
                    {"AXPress"});
    slider = control({{"AXRole", "AXSlider"},
                      {"AXDescription", "Volume"},
                      {"AXValue", 0.5},
                      {"AXMinValue", 0.0},
                      {"AXMaxValue", 1.0}},
                     {300, 250, 200, 20}, {"AXIncrement", "AXDecrement"});
    for (const AXElement& settable : {field, secret, check, slider}) scene.ax.setSettable(settable, "AXValue", true);
    scroller = control({{"AXRole", "AXScrollArea"}, {"AXDescription", "Rows"}}, {200, 300, 400, 200},
                       {"AXScrollDownByPage"});
    const AXElement bar = scene.ax.add(501, {{"AXRole", "AXScrollBar"}});
    scene.ax.set(scroller, "AXVerticalScrollBar", bar);
    scene.ax.set(scroller, "AXHorizontalScrollBar", platform::AXNull{});
    list = scene.ax.addChild(scroller, {{"AXRole", "AXList"}, {"AXDescription", "Row List"}});
    scene.ax.setFrame(list, {200, 300, 400, 200});
    scene.ax.setActions(list, {"AXScrollDownByPage"});
    binding = scene.bind("com.apple.Notes");
  }

  AXElement control(sim::SimAccessibility::Attributes attributes, Rect frame, std::vector<std::string> actions) {
    const AXElement element = scene.ax.addChild(scene.notes, std::move(attributes));
    scene.ax.setFrame(element, frame);
    scene.ax.setActions(element, std::move(actions));
    return element;
  }

  // Reads the window; the tree's numbers are those of this read.
  std::string read() {
    const Json reply = scene.send("get", {{"binding", binding}, {"window", 11}});
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["result"].value("tree", std::string());
  }

  Json act(Json steps, Json extra = Json::object()) {
    Json request = {{"method", "act"}, {"params", {{"binding", binding}, {"window", 11}, {"steps", std::move(steps)}}}};
    for (auto& [key, value] : extra.items()) request[key] = value;
    return scene.request(std::move(request));
  }

  std::vector<platform::Event> posted() { return scene.posting.postedTo(501); }

  WindowsScene scene;
  AXElement save, item, label, field, secret, check, slider, scroller, list;
  std::string binding;
};

struct InputCase {
  const char* name;
  Json step;
  std::vector<uint32_t> types;  // of the events posted to Notes, in order
  std::string code;             // "" for success
};

TEST_F(WindowsActTest, InputStepsPostTheirEventsToTheBoundWindowsProcess) {
  using namespace platform;
  const InputCase cases[] = {
      {"click", {{"type", "click"}, {"x", 10}, {"y", 10}}, {kCGEventLeftMouseDown, kCGEventLeftMouseUp}, ""},
      {"right double click",
       {{"type", "click"}, {"x", 10}, {"y", 10}, {"button", "right"}, {"clickCount", 2}},
       {kCGEventRightMouseDown, kCGEventRightMouseUp, kCGEventRightMouseDown, kCGEventRightMouseUp},
       ""},
      {"key press", {{"type", "key_press"}, {"key", "return"}}, {kCGEventKeyDown, kCGEventKeyUp}, ""},
      {"shortcut on the layout", {{"type", "key_press"}, {"key", "cmd+a"}}, {kCGEventKeyDown, kCGEventKeyUp}, ""},
      {"typed text", {{"type", "type_text"}, {"text", "hi"}}, {kCGEventKeyDown, kCGEventKeyUp, kCGEventKeyDown, kCGEventKeyUp},
       ""},
      {"drag out of the window",
       {{"type", "drag"}, {"x", 10}, {"y", 10}, {"toX", 900}, {"toY", 10}},
       {},
       "window_coordinate_out_of_bounds"},
      {"click beside the window", {{"type", "click"}, {"x", -5}, {"y", 10}}, {}, "window_coordinate_out_of_bounds"},
  };
  for (const InputCase& c : cases) {
    scene.posting.clear();
    const Json reply = act(Json::array({c.step}));
    std::vector<uint32_t> types;
    for (const Event& event : posted()) types.push_back(event.type);
    EXPECT_EQ(types, c.types) << c.name;
    if (c.code.empty()) {
      ASSERT_EQ(reply["ok"], true) << c.name << ": " << reply.dump();
      EXPECT_EQ(reply["result"]["completedSteps"], 1) << c.name;
    } else {
      EXPECT_EQ(reply["error"], c.code) << c.name;
      EXPECT_EQ(reply["completedSteps"], 0) << c.name;
    }
  }
}

TEST_F(WindowsActTest, AClickLandsAtTheWindowPointOnTheScreenAndGlidesThePointer) {
  const Json reply = act(Json::array({{{"type", "click"}, {"x", 10}, {"y", 20}}}));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const std::vector<platform::Event> events = posted();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].location, (Point{110, 120}));
  EXPECT_EQ(events[1].location, (Point{110, 120}));
  const std::vector<std::string> calls = scene.pointer->calls();
  EXPECT_GE(std::count_if(calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("approach "); }),
            1);
  EXPECT_GE(std::count_if(calls.begin(), calls.end(), [](const std::string& call) { return call.starts_with("show "); }),
            1);
}

TEST_F(WindowsActTest, WithThePrivateFunctionsALeftClickGoesOutPrivatelyOneClickAtATime) {
  using Path = sim::SimEventPosting::Path;
  scene.posting.enablePrivateFunctions();
  Json reply = act(Json::array({{{"type", "click"}, {"x", 10}, {"y", 10}, {"clickCount", 2}}}));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  // The private path's own events carry the click states 1, then 2.
  std::vector<int64_t> states;
  for (const auto& posted : scene.posting.posted()) {
    if (posted.path == Path::privatePath && posted.event.type == platform::kCGEventLeftMouseDown) {
      states.push_back(posted.event.field(platform::kCGMouseEventClickState));
    }
  }
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.front(), 1);
  EXPECT_EQ(states.back(), 2);
  EXPECT_TRUE(std::is_sorted(states.begin(), states.end()));

  // A right click always goes the public way.
  scene.posting.clear();
  ASSERT_EQ(act(Json::array({{{"type", "click"}, {"x", 10}, {"y", 10}, {"button", "right"}}}))["ok"], true);
  for (const auto& posted : scene.posting.posted()) EXPECT_EQ(posted.path, Path::publicPath);
  EXPECT_EQ(scene.posting.posted().size(), 2u);

  // Behind another application the click needs an activation record; refused, the same two
  // events go out publicly and the step succeeds.
  scene.sim.setFrontmost(platform::FrontmostApplication{502, "com.apple.mail"});
  scene.posting.clear();
  scene.posting.queueRecordStatuses({-50});
  reply = act(Json::array({{{"type", "click"}, {"x", 10}, {"y", 10}}}));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  std::vector<uint32_t> types;
  for (const auto& posted : scene.posting.posted()) {
    EXPECT_EQ(posted.path, Path::publicPath);
    types.push_back(posted.event.type);
  }
  EXPECT_EQ(types, (std::vector<uint32_t>{platform::kCGEventLeftMouseDown, platform::kCGEventLeftMouseUp}));
}

TEST_F(WindowsActTest, KeysWaitUpToThreeQuartersOfASecondForTheWindowToHaveTheFocus) {
  const AXElement other = scene.ax.addWindow(501, {900, 100, 200, 200}, "Other");
  const platform::AXElement app = scene.ax.application(501);
  scene.ax.set(app, "AXFocusedWindow", other);
  // The focus comes back 0.3 s into the step: the key goes out then.
  const double start = scene.onWorker([&] { return scene.windows->uptime(); });
  scene.onSessionCheck = [&] {
    if (scene.windows->uptime() >= start + 0.3) scene.ax.set(app, "AXFocusedWindow", scene.notes);
  };
  Json reply = act(Json::array({{{"type", "key_press"}, {"key", "tab"}}}));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(posted().size(), 2u);

  // It never comes back: refused after the wait, and nothing is posted.
  scene.onSessionCheck = nullptr;
  scene.posting.clear();
  scene.ax.set(app, "AXFocusedWindow", other);
  const double again = scene.onWorker([&] { return scene.windows->uptime(); });
  reply = act(Json::array({{{"type", "key_press"}, {"key", "tab"}}}));
  EXPECT_EQ(reply["error"], "window_focus_unavailable") << reply.dump();
  EXPECT_TRUE(posted().empty());
  EXPECT_GE(scene.onWorker([&] { return scene.windows->uptime(); }) - again, 0.75);
}

TEST_F(WindowsActTest, AClickOnAnotherApplicationsWindowIsRefusedNamingIt) {
  scene.sim.setWindows(std::vector<sim::SimWindow>{
      {31, 502, "Mail", 0, {100, 100, 50, 50}, "Draft"},
      {11, 501, "Notes", 0, {100, 100, 800, 600}, "Shopping"},
  });
  const Json reply = act(Json::array({{{"type", "click"}, {"x", 10}, {"y", 10}}}));
  EXPECT_EQ(reply["error"], "window_occluded") << reply.dump();
  EXPECT_TRUE(posted().empty());
}

struct ElementCase {
  const char* name;
  const char* element;  // the line's title or description
  Json step;            // without "element"
  std::function<void(WindowsActTest&)> change;  // after the read, before the step
  std::string code;                             // "" for success
  std::string performed;                        // the action asked of the element, if any
  std::optional<AXValue> written;               // the "AXValue" set, if any
};

TEST_F(WindowsActTest, ElementStepsPerformTheChosenActionOrWriteTheValueByRole) {
  const ElementCase cases[] = {
      {"click presses", "Save", {{"type", "click"}}, {}, "", "AXPress", std::nullopt},
      {"click on a menu item that lists only pick", "Pick Me", {{"type", "click"}}, {}, "", "AXPick", std::nullopt},
      {"click on an element without listed actions", "Label", {{"type", "click"}},
       [](WindowsActTest& t) { t.scene.ax.setActions(t.label, {"AXPress"}); }, "action_unavailable", "",
       std::nullopt},
      {"perform a listed action", "Save", {{"type", "perform"}, {"action", "AXShowMenu"}}, {}, "", "AXShowMenu",
       std::nullopt},
      {"perform an action no longer offered", "Save", {{"type", "perform"}, {"action", "AXShowMenu"}},
       [](WindowsActTest& t) { t.scene.ax.setActions(t.save, {"AXPress"}); }, "action_unavailable", "",
       std::nullopt},
      {"perform an action the read did not show", "Save", {{"type", "perform"}, {"action", "AXCancel"}},
       [](WindowsActTest& t) { t.scene.ax.setActions(t.save, {"AXPress", "AXCancel"}); }, "action_unavailable", "",
       std::nullopt},
      {"increment a slider", "Volume", {{"type", "perform"}, {"action", "AXIncrement"}}, {}, "", "AXIncrement",
       std::nullopt},
      {"text into a text field", "Name", {{"type", "set_value"}, {"value", "Grace"}}, {}, "", "", AXValue("Grace")},
      {"empty text", "Name", {{"type", "set_value"}, {"value", ""}}, {}, "", "", AXValue("")},
      {"a number into a text field", "Name", {{"type", "set_value"}, {"value", 3}}, {}, "invalid_value", "",
       std::nullopt},
      {"a secure text field", "Password", {{"type", "set_value"}, {"value", "x"}}, {}, "action_unavailable", "",
       std::nullopt},
      {"true on a check box", "Remember", {{"type", "set_value"}, {"value", true}}, {}, "", "", AXValue(int64_t{1})},
      {"false on a check box", "Remember", {{"type", "set_value"}, {"value", false}}, {}, "", "", AXValue(int64_t{0})},
      {"text on a check box", "Remember", {{"type", "set_value"}, {"value", "on"}}, {}, "invalid_value", "",
       std::nullopt},
      {"the slider's maximum", "Volume", {{"type", "set_value"}, {"value", 1.0}}, {}, "", "", AXValue(1.0)},
      {"beyond the slider's range", "Volume", {{"type", "set_value"}, {"value", 1.5}}, {}, "invalid_value", "",
       std::nullopt},
      {"a Boolean on a slider", "Volume", {{"type", "set_value"}, {"value", true}}, {}, "invalid_value", "",
       std::nullopt},
      {"a value on a button", "Save", {{"type", "set_value"}, {"value", "x"}}, {}, "action_unavailable", "",
       std::nullopt},
      {"the application cannot complete", "Save", {{"type", "click"}},
       [](WindowsActTest& t) { t.scene.ax.setActionResult(t.save, "AXPress", platform::kAXErrorCannotComplete); },
       "action_outcome_unknown", "AXPress", std::nullopt},
      {"the application refuses", "Save", {{"type", "click"}},
       [](WindowsActTest& t) { t.scene.ax.setActionResult(t.save, "AXPress", platform::kAXErrorFailure); },
       "action_rejected", "AXPress", std::nullopt},
      {"a page action a list refuses", "Row List", {{"type", "perform"}, {"action", "AXScrollDownByPage"}},
       [](WindowsActTest& t) {
         t.scene.ax.setActionResult(t.list, "AXScrollDownByPage", platform::kAXErrorActionUnsupported);
       },
       "action_rejected", "AXScrollDownByPage", std::nullopt},
      {"numbers past their fifteen seconds", "Save", {{"type", "click"}},
       [](WindowsActTest& t) { t.scene.clock.advance(15100ms); }, "element_unavailable", "", std::nullopt},
  };
  for (const ElementCase& c : cases) {
    WindowsActTest& t = *this;
    const std::string tree = read();
    Json step = c.step;
    step["element"] = numberOf(tree, c.element);
    if (c.change) c.change(t);
    scene.ax.clearLog();
    const Json reply = act(Json::array({step}));
    if (c.code.empty()) {
      EXPECT_EQ(reply["ok"], true) << c.name << ": " << reply.dump();
    } else {
      EXPECT_EQ(reply["error"], c.code) << c.name << ": " << reply.dump();
      EXPECT_EQ(reply["completedSteps"], 0) << c.name;
    }
    std::vector<std::string> performed;  // attempted, whatever the answer
    for (const auto& request : scene.ax.requests()) {
      if (request.call == "performAction") performed.push_back(request.names.at(0));
    }
    EXPECT_EQ(performed, c.performed.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.performed})
        << c.name;
    std::vector<AXValue> written;
    for (const auto& a : scene.ax.assignments()) {
      if (a.attribute == "AXValue") written.push_back(a.value);
    }
    EXPECT_EQ(written, c.written ? std::vector<AXValue>{*c.written} : std::vector<AXValue>{}) << c.name;
    EXPECT_TRUE(posted().empty()) << c.name;
    // Undo what the case changed.
    scene.ax.setChildren(scene.notes, {save, item, label, field, secret, check, slider, scroller});
    scene.ax.setActions(label, {});
    scene.ax.setActions(save, {"AXPress", "AXShowMenu"});
    scene.ax.setActionResult(save, "AXPress", platform::kAXErrorSuccess);
  }
}

TEST_F(WindowsActTest, AClickGlidesToTheElementsVisibleMiddleAndShowsTheCue) {
  const int64_t number = numberOf(read(), "Save");
  scene.pointer->clear();
  const Json reply = act(Json::array({{{"type", "click"}, {"element", number}}}));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const std::vector<std::string> calls = scene.pointer->calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_TRUE(calls[0].starts_with("approach ")) << calls[0];
  EXPECT_TRUE(calls[1].starts_with("show ")) << calls[1];
  // A "perform" moves no pointer.
  scene.pointer->clear();
  const Json perform = act(Json::array({{{"type", "perform"}, {"element", numberOf(read(), "Save")}, {"action", "AXPress"}}}));
  ASSERT_EQ(perform["ok"], true) << perform.dump();
  for (const std::string& call : scene.pointer->calls()) {
    EXPECT_FALSE(call.starts_with("approach ") || call.starts_with("show ")) << call;
  }
}

TEST_F(WindowsActTest, AMenuBarItemActsOnlyForTheFocusedWindow) {
  const AXElement bar = scene.ax.add(501, {{"AXRole", "AXMenuBar"}});
  scene.ax.set(scene.ax.application(501), "AXMenuBar", bar);
  const AXElement file = scene.ax.addChild(bar, {{"AXRole", "AXMenuBarItem"}, {"AXTitle", "File"}});
  scene.ax.setActions(file, {"AXPress"});
  const int64_t number = numberOf(read(), "File");
  const AXElement other = scene.ax.addWindow(501, {900, 100, 200, 200}, "Other");
  scene.ax.set(scene.ax.application(501), "AXFocusedWindow", other);
  EXPECT_EQ(act(Json::array({{{"type", "click"}, {"element", number}}}))["error"], "element_unavailable");
  scene.ax.set(scene.ax.application(501), "AXFocusedWindow", scene.notes);
  EXPECT_EQ(act(Json::array({{{"type", "click"}, {"element", numberOf(read(), "File")}}}))["ok"], true);
}

// The vertical pixel amount of a posted scroll: positive is down.
int64_t scrolledDown(const platform::Event& event) {
  return -event.field(platform::kCGScrollWheelEventPointDeltaAxis1);
}

TEST_F(WindowsActTest, APageScrollPostsOneViewportSizedScrollPerPage) {
  const int64_t number = numberOf(read(), "Rows");
  Json reply = act(Json::array({{{"type", "scroll"}, {"element", number}, {"direction", "down"}, {"pages", 3}}}));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  std::vector<int64_t> amounts;
  for (const platform::Event& event : posted()) {
    EXPECT_EQ(event.type, platform::kCGEventScrollWheel);
    EXPECT_EQ(event.location, (Point{400, 400}));  // the viewport's middle
    amounts.push_back(scrolledDown(event));
  }
  EXPECT_EQ(amounts, (std::vector<int64_t>{200, 200, 200}));

  // Up scrolls by a negative amount; a point target needs no element.
  scene.posting.clear();
  reply = act(Json::array({{{"type", "scroll"}, {"x", 150}, {"y", 250}, {"direction", "up"}, {"pages", 1}}}));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(scrolledDown(posted()[0]), -200);
  EXPECT_EQ(posted()[0].location, (Point{250, 350}));
}

TEST_F(WindowsActTest, APageScrollFailsForATinyViewportOrAnotherElementOverTheTarget) {
  struct Case {
    const char* name;
    std::function<void(WindowsActTest&)> change;
    std::string code;
  };
  const Case cases[] = {
      {"a viewport 0.4 points high",
       [](WindowsActTest& t) {
         t.scene.ax.setFrame(t.scroller, {200, 300, 400, 0.4});
         t.scene.ax.setFrame(t.list, {200, 300, 400, 0.4});
       },
       "invalid_value"},
      {"another element over the middle",
       [](WindowsActTest& t) {
         const AXElement cover = t.scene.ax.addChild(t.scene.notes, {{"AXRole", "AXButton"}, {"AXTitle", "Cover"}});
         t.scene.ax.setFrame(cover, {350, 350, 100, 100});
       },
       "window_occluded"},
  };
  for (const Case& c : cases) {
    const int64_t number = numberOf(read(), "Rows");
    c.change(*this);
    scene.posting.clear();
    const Json reply = act(Json::array({{{"type", "scroll"}, {"element", number}, {"direction", "down"}, {"pages", 1}}}));
    EXPECT_EQ(reply["error"], c.code) << c.name << ": " << reply.dump();
    EXPECT_TRUE(posted().empty()) << c.name;
    scene.ax.setChildren(scene.notes, {save, item, label, field, secret, check, slider, scroller});
    scene.ax.setFrame(scroller, {200, 300, 400, 200});
    scene.ax.setFrame(list, {200, 300, 400, 200});
  }
}

TEST_F(WindowsActTest, APageActionAScrollAreaRefusesBecomesOnePostedPage) {
  scene.ax.setActionResult(scroller, "AXScrollDownByPage", platform::kAXErrorActionUnsupported);
  const int64_t number = numberOf(read(), "Rows");
  const Json reply =
      act(Json::array({{{"type", "perform"}, {"element", number}, {"action", "AXScrollDownByPage"}}}));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  ASSERT_EQ(posted().size(), 1u);
  EXPECT_EQ(posted()[0].type, platform::kCGEventScrollWheel);
  EXPECT_EQ(scrolledDown(posted()[0]), 200);
}

TEST_F(WindowsActTest, ABatchOfStepsAnswersWithTheTreeAfterTheWindowSettled) {
  const std::string tree = read();
  const Json reply = act(Json::array({{{"type", "click"}, {"x", 10}, {"y", 10}},
                                      {{"type", "set_value"}, {"element", numberOf(tree, "Name")}, {"value", "Grace"}},
                                      {{"type", "key_press"}, {"key", "tab"}}}));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const Json& result = reply["result"];
  EXPECT_EQ(result["dispatched"], true);
  EXPECT_EQ(result["completedSteps"], 3);
  EXPECT_EQ(result["settled"], true);
  EXPECT_EQ(result["binding"], binding);
  EXPECT_EQ(result["window"]["window"], 11);
  EXPECT_EQ(result["truncated"], false);
  EXPECT_NE(result["tree"].get<std::string>().find("\"value\":\"Grace\""), std::string::npos) << result["tree"];
  EXPECT_EQ(result["windows"].size(), 1u);
}

TEST_F(WindowsActTest, ABatchStopsAtTheFirstFailingStepWithTheStepsDoneBeforeIt) {
  const std::string tree = read();
  const Json reply = act(Json::array({{{"type", "click"}, {"x", 10}, {"y", 10}},
                                      {{"type", "key_press"}, {"key", "tab"}},
                                      {{"type", "click"}, {"element", numberOf(tree, "Label")}},
                                      {{"type", "key_press"}, {"key", "return"}}}));
  EXPECT_EQ(reply["error"], "action_unavailable") << reply.dump();
  EXPECT_EQ(reply["completedSteps"], 2);
  EXPECT_EQ(posted().size(), 4u);  // the click and the tab, nothing of the fourth step
}

TEST_F(WindowsActTest, AnUnexpectedErrorAfterStepsRanStillSaysHowManyTookEffect) {
  // Posting the second step's first event throws something that is no failure code.
  scene.posting.setBeforePost([](size_t index) {
    if (index == 2) throw std::runtime_error("posting broke");
  });
  const Json reply = act(Json::array({{{"type", "click"}, {"x", 10}, {"y", 10}},
                                      {{"type", "click"}, {"x", 20}, {"y", 10}},
                                      {{"type", "click"}, {"x", 30}, {"y", 10}}}));
  EXPECT_EQ(reply["error"], "internal_error") << reply.dump();
  EXPECT_EQ(reply["completedSteps"], 1);
}

TEST_F(WindowsActTest, AFailureAfterAllStepsCarriesTheirNumber) {
  // The read after the steps asks for an element number nobody read.
  const Json reply = act(Json::array({{{"type", "click"}, {"x", 10}, {"y", 10}}, {{"type", "key_press"}, {"key", "tab"}}}),
                         {{"params", {{"binding", binding}, {"window", 11}, {"element", 999},
                                      {"steps", Json::array({{{"type", "click"}, {"x", 10}, {"y", 10}},
                                                             {{"type", "key_press"}, {"key", "tab"}}})}}}});
  EXPECT_EQ(reply["error"], "element_unavailable") << reply.dump();
  EXPECT_EQ(reply["completedSteps"], 2);
}

TEST_F(WindowsActTest, PastTheBudgetAStepFailsWithTheOutcomeUnknown) {
  // Each posted event takes 0.6 s of a 1 s budget: the second step finds it spent.
  scene.posting.setBeforePost([this](size_t) { scene.clock.sleepFor(600ms); });
  const Json reply = act(Json::array({{{"type", "key_press"}, {"key", "tab"}},
                                      {{"type", "key_press"}, {"key", "tab"}},
                                      {{"type", "key_press"}, {"key", "tab"}}}),
                         {{"budgetMs", 1000}});
  EXPECT_EQ(reply["error"], "action_outcome_unknown") << reply.dump();
  EXPECT_EQ(reply["completedSteps"], 1);
  EXPECT_EQ(posted().size(), 2u);
}

TEST_F(WindowsActTest, TheWindowSettlesOnlyWithTimeToSpareAndSamplesToCompare) {
  // A budget of 2.5 s leaves no room before the read's reserve: no sample is taken.
  const int before = scene.capture.imageRequests();
  Json reply = act(Json::array({{{"type", "key_press"}, {"key", "tab"}}}), {{"budgetMs", 2500}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["result"]["settled"], false);
  EXPECT_EQ(scene.capture.imageRequests(), before);
  EXPECT_TRUE(reply["result"]["tree"].is_string());

  // Samples that always fail their capture never settle, and fail nothing.
  scene.capture.setImageAnswer(sim::SimAnswer::error);
  reply = act(Json::array({{{"type", "key_press"}, {"key", "tab"}}}));
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["result"]["settled"], false);
}

}  // namespace
}  // namespace velm::windows
