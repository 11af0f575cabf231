// A panel and desktop that record what the controller tells them, and a pick mode that
// records its calls, for the controller's tests.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/panel_workspace.hpp"
#include "platform/quick_start_panel.hpp"
#include "quick-start/quick_start.hpp"

namespace velm::quickstart::testing {

class FakePanel final : public platform::QuickStartPanel {
 public:
  platform::QuickStartPanelEvents* events = nullptr;
  std::string typed;
  std::string placeholder;
  bool editable = true;
  bool sendEnabled = false;
  platform::SendButtonLook sendLook;
  std::string toolTip;
  std::string chipName;
  std::string chipSymbol;
  std::optional<std::string> tagText;
  int32_t tagPid = 0;
  std::string errorText;
  bool errorVisible = false;
  std::set<std::string> loadable;
  std::vector<std::string> logoAttempts;
  bool hiddenPicker = true;
  std::string filter;
  std::string filterPlaceholder;
  std::vector<platform::ChatRowLook> rows;
  std::optional<int> selected;
  double usedHeight = 20;
  platform::Size fitting{640, 100};
  std::optional<std::pair<double, double>> lastFit;
  platform::Rect panelFrame{0, 0, 640, 100};
  bool onScreen = false;
  bool grantsKey = true;
  std::string focus;

  void setEvents(platform::QuickStartPanelEvents* e) override { events = e; }
  std::string text() const override { return typed; }
  void setText(std::string text) override { typed = std::move(text); }
  void setPlaceholder(std::string p) override { placeholder = std::move(p); }
  void setEditable(bool e) override { editable = e; }
  void focusMessage() override { focus = "message"; }
  void insertLineBreak() override { typed += '\n'; }
  double textUsedHeight() override { return usedHeight; }
  void setSendButton(bool enabled, const platform::SendButtonLook& look) override {
    sendEnabled = enabled;
    sendLook = look;
  }
  void setSendToolTip(std::string tip) override { toolTip = std::move(tip); }
  void showChip(std::string name, std::string symbol) override {
    chipName = std::move(name);
    chipSymbol = std::move(symbol);
  }
  void showTag(std::optional<std::string> text, int32_t pid, std::string) override {
    tagText = std::move(text);
    tagPid = pid;
  }
  void setError(std::string text, bool visible) override {
    errorText = std::move(text);
    errorVisible = visible;
  }
  bool loadLogo(const std::string& path) override {
    logoAttempts.push_back(path);
    return loadable.count(path) > 0;
  }
  void setPickerHidden(bool hidden) override { hiddenPicker = hidden; }
  bool pickerHidden() const override { return hiddenPicker; }
  std::string filterText() const override { return filter; }
  void setFilterText(std::string text) override { filter = std::move(text); }
  void setFilterPlaceholder(std::string p) override { filterPlaceholder = std::move(p); }
  void focusFilter() override { focus = "filter"; }
  void setRows(std::vector<platform::ChatRowLook> r) override { rows = std::move(r); }
  void selectRow(std::optional<int> row) override { selected = row; }
  std::optional<int> selectedRow() const override { return selected; }
  platform::Size fit(double textHeight, double tableHeight) override {
    lastFit = {textHeight, tableHeight};
    return fitting;
  }
  platform::Rect frame() const override { return panelFrame; }
  void setFrame(platform::Rect frame) override { panelFrame = frame; }
  bool visible() const override { return onScreen; }
  void orderOut() override { onScreen = false; }
  bool makeKeyAndOrderFront() override {
    onScreen = true;
    return grantsKey;
  }
};

class FakeWorkspace final : public platform::PanelWorkspace {
 public:
  std::vector<platform::PanelScreen> screenList{{{0, 0, 1440, 900}, {0, 0, 1440, 875}, 2}};
  platform::Point mouse{700, 450};
  bool reduce = false;
  int beeps = 0;
  bool trusted = true;

  std::vector<platform::PanelScreen> screens() const override { return screenList; }
  platform::Point mouseLocation() const override { return mouse; }
  bool reduceMotion() const override { return reduce; }
  void beep() override { ++beeps; }
  bool accessibilityTrusted() const override { return trusted; }
};

class FakePickMode final : public PickModeControl {
 public:
  bool running = false;
  int starts = 0;
  int ends = 0;
  std::string cantPick;
  std::string areaLabel;
  std::optional<std::string> mark;
  std::function<void(const Pick&)> onPicked;
  std::function<void()> onCancel;

  void start() override {
    running = true;
    ++starts;
  }
  void end() override {
    running = false;
    ++ends;
  }
  bool active() const override { return running; }
  void setTexts(std::string c, std::string a) override {
    cantPick = std::move(c);
    areaLabel = std::move(a);
  }
  bool hasMark() const override { return mark.has_value(); }
  void setMark(const std::string& path) override { mark = path; }
  void setCallbacks(std::function<void(const Pick&)> picked, std::function<void()> cancel) override {
    onPicked = std::move(picked);
    onCancel = std::move(cancel);
  }
};

// A controller over the fakes that keeps the lines it writes.
struct ControllerFixture {
  FakePanel panel;
  FakeWorkspace workspace;
  FakePickMode pickMode;
  std::vector<platform::Json> lines;
  std::vector<std::pair<Pick, std::function<void(std::optional<std::string>)>>> captures;
  bool captureAvailable = true;
  QuickStart controller{{
      .panel = panel,
      .workspace = workspace,
      .pickMode = pickMode,
      .emit = [this](const platform::Json& line) { lines.push_back(line); },
      .capture =
          [this](const Pick& pick, std::function<void(std::optional<std::string>)> done) {
            if (!captureAvailable) {
              done(std::nullopt);
              return;
            }
            captures.emplace_back(pick, std::move(done));
          },
  }};

  void handle(std::string_view json) { controller.handle(platform::parseJson(json)); }
  std::vector<platform::Json> take() { return std::exchange(lines, {}); }
};

inline platform::Json visibleLine(bool visible, bool key, bool pick) {
  return {{"type", "visible"}, {"visible", visible}, {"key", key}, {"pick", pick}};
}

}  // namespace velm::quickstart::testing
