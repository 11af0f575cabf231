// The panel controller: owns the panel, pick mode's handle and every piece of the user
// interface's state, answers the host's messages and writes the "visible" and "send" lines.
// Main queue only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/panel_workspace.hpp"
#include "platform/quick_start_panel.hpp"
#include "quick-start/chat.hpp"
#include "quick-start/emit.hpp"
#include "quick-start/pick.hpp"
#include "quick-start/strings.hpp"

namespace velm::quickstart {

// What the controller needs of pick mode. Main queue.
class PickModeControl {
 public:
  virtual ~PickModeControl() = default;
  // (Re)starts pick mode on every screen.
  virtual void start() = 0;
  // Ends pick mode at once without calling either callback.
  virtual void end() = 0;
  [[nodiscard]] virtual bool active() const = 0;
  // The captions' templates, "{app}" and "{size}" filled in by pick mode.
  virtual void setTexts(std::string cantPick, std::string areaLabel) = 0;
  [[nodiscard]] virtual bool hasMark() const = 0;
  // The badge mark: the logo image at `path`, drawn white.
  virtual void setMark(const std::string& logoPath) = 0;
  virtual void setCallbacks(std::function<void(const Pick&)> onPicked,
                            std::function<void()> onCancel) = 0;
};

// Takes a pick's screenshot and hands the PNG bytes (or nothing) to the completion on the
// main queue, at once when no screenshot can be taken at all.
using PickCapture =
    std::function<void(const Pick&, std::function<void(std::optional<std::string>)>)>;

class QuickStart final : public platform::QuickStartPanelEvents {
 public:
  static constexpr double width = 640;
  static constexpr double rowHeight = 30;
  static constexpr int visibleRows = 7;
  static constexpr double maxTextHeight = 150;
  // The glass look's clear band around the panel; this look has none (no glass on Linux).
  static constexpr double margin = 24;

  struct Services {
    platform::QuickStartPanel& panel;
    platform::PanelWorkspace& workspace;
    PickModeControl& pickMode;
    Emitter emit;
    // Absent: picks carry no screenshot.
    PickCapture capture;
  };

  explicit QuickStart(Services services);
  ~QuickStart() override;
  QuickStart(const QuickStart&) = delete;
  QuickStart& operator=(const QuickStart&) = delete;

  // One decoded message of the host.
  void handle(const platform::Json& message);
  // Replaces the chat list from the value under "chats" (absent: nothing changes).
  void setChats(const platform::Json* value);

  void show();
  void hide();
  void fit();
  // Moves the panel next to a rectangle in global top-left coordinates.
  void place(const platform::Rect& beside);
  void clearPick();

  void refreshLabels();
  void send();
  void result(bool ok, const std::optional<std::string>& message);
  void startPick();
  void showPicked(const Pick& pick);

  void refilter();
  void openPicker();
  void closePicker(bool focus);
  void togglePicker();
  void pick(int row);

  // The panel's events.
  void textDidChange() override;
  void sendClicked() override { send(); }
  void chipPressed() override { togglePicker(); }
  void panelDidResignKey() override;
  bool messageCommand(std::string_view command, bool shift) override;
  void filterDidChange() override { refilter(); }
  bool filterCommand(std::string_view command) override;
  void rowClicked(int row) override { pick(row); }

  // State, for the tests and the program.
  [[nodiscard]] const Strings& strings() const { return strings_; }
  [[nodiscard]] const std::vector<Chat>& chats() const { return chats_; }
  [[nodiscard]] const std::vector<Chat>& shown() const { return shown_; }
  [[nodiscard]] const std::optional<Chat>& chosen() const { return chosen_; }
  [[nodiscard]] const std::optional<Pick>& attachedPick() const { return pick_; }
  [[nodiscard]] const std::optional<std::string>& shot() const { return shot_; }
  [[nodiscard]] bool sending() const { return sending_; }
  [[nodiscard]] bool capturing() const { return capturing_; }
  [[nodiscard]] uint64_t pickCount() const { return pickCount_; }
  [[nodiscard]] bool hasLogo() const { return logo_.has_value(); }

 private:
  void visible(bool visible, bool key, bool pick);
  [[nodiscard]] bool sendable() const;
  [[nodiscard]] std::vector<platform::PanelScreen> screens() const;

  platform::QuickStartPanel& panel_;
  platform::PanelWorkspace& workspace_;
  PickModeControl& pickMode_;
  Emitter emit_;
  PickCapture capture_;

  Strings strings_;
  std::vector<Chat> chats_;
  std::vector<Chat> shown_;
  std::optional<Chat> chosen_;
  // The path of the loaded logo; absent until one loads.
  std::optional<std::string> logo_;
  bool sending_ = false;
  std::optional<Pick> pick_;
  std::optional<std::string> shot_;
  uint64_t pickCount_ = 0;
  bool capturing_ = false;
  // Outlives the controller in capture completions still on their way.
  std::shared_ptr<QuickStart*> self_;
};

// Standard base64 with padding and no line breaks.
[[nodiscard]] std::string base64(std::string_view bytes);

}  // namespace velm::quickstart
