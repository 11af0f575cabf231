// The panel and desktop of a program that has no display: the panel keeps what it is told
// and is never on screen; there are no screens, and pick mode is refused because nothing can
// be read. The protocol runs as usual.
#pragma once

#include "platform/panel_workspace.hpp"
#include "platform/quick_start_panel.hpp"
#include "quick-start/quick_start.hpp"

namespace velm::quickstart {

class HeadlessPanel final : public platform::QuickStartPanel {
 public:
  void setEvents(platform::QuickStartPanelEvents*) override {}
  std::string text() const override { return text_; }
  void setText(std::string text) override { text_ = std::move(text); }
  void setPlaceholder(std::string) override {}
  void setEditable(bool) override {}
  void focusMessage() override {}
  void insertLineBreak() override { text_ += '\n'; }
  double textUsedHeight() override { return 0; }
  void setSendButton(bool, const platform::SendButtonLook&) override {}
  void setSendToolTip(std::string) override {}
  void showChip(std::string, std::string) override {}
  void showTag(std::optional<std::string>, int32_t, std::string) override {}
  void setError(std::string, bool) override {}
  bool loadLogo(const std::string&) override { return false; }
  void setPickerHidden(bool hidden) override { pickerHidden_ = hidden; }
  bool pickerHidden() const override { return pickerHidden_; }
  std::string filterText() const override { return filter_; }
  void setFilterText(std::string text) override { filter_ = std::move(text); }
  void setFilterPlaceholder(std::string) override {}
  void focusFilter() override {}
  void setRows(std::vector<platform::ChatRowLook>) override {}
  void selectRow(std::optional<int> row) override { selected_ = row; }
  std::optional<int> selectedRow() const override { return selected_; }
  platform::Size fit(double, double) override { return {640, 100}; }
  platform::Rect frame() const override { return frame_; }
  void setFrame(platform::Rect frame) override { frame_ = frame; }
  // Never on screen, so never key.
  bool visible() const override { return false; }
  void orderOut() override {}
  bool makeKeyAndOrderFront() override { return false; }

 private:
  std::string text_;
  std::string filter_;
  bool pickerHidden_ = true;
  std::optional<int> selected_;
  platform::Rect frame_{0, 0, 640, 100};
};

class HeadlessWorkspace final : public platform::PanelWorkspace {
 public:
  std::vector<platform::PanelScreen> screens() const override { return {}; }
  platform::Point mouseLocation() const override { return {}; }
  bool reduceMotion() const override { return false; }
  void beep() override {}
  bool accessibilityTrusted() const override { return false; }
};

class IdlePickMode final : public PickModeControl {
 public:
  void start() override {}
  void end() override {}
  bool active() const override { return false; }
  void setTexts(std::string, std::string) override {}
  bool hasMark() const override { return false; }
  void setMark(const std::string&) override {}
  void setCallbacks(std::function<void(const Pick&)>, std::function<void()>) override {}
};

}  // namespace velm::quickstart
