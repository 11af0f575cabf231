// The quick-start program's floating panel as a view the controller drives: the message
// view, the send button, the chat chip, the pick tag, the error line, the topic picker and
// the window itself. The controller holds every piece of state; the view only shows what it
// is told and reports what the user does.
//
// Implementations: the GTK one (platform/linux/gtk_quick_start_panel.hpp) and a recording
// one in the tests. Every method is called on the main queue; the view reports events there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.hpp"

namespace velm::platform {

// What the user does in the panel. Main queue.
class QuickStartPanelEvents {
 public:
  virtual ~QuickStartPanelEvents() = default;
  // The message text changed.
  virtual void textDidChange() = 0;
  // The send button was clicked.
  virtual void sendClicked() = 0;
  // The chat chip was pressed (on mouse down).
  virtual void chipPressed() = 0;
  // The panel stopped being the key window.
  virtual void panelDidResignKey() = 0;
  // An editing command in the message view ("insertNewline:", "insertTab:",
  // "cancelOperation:", ...); `shift` tells whether Shift was held. True when handled.
  virtual bool messageCommand(std::string_view command, bool shift) = 0;
  // The filter field's text changed.
  virtual void filterDidChange() = 0;
  // An editing command in the filter field ("moveUp:", "moveDown:", ...). True when handled.
  virtual bool filterCommand(std::string_view command) = 0;
  // A row of the topic table was clicked.
  virtual void rowClicked(int row) = 0;
};

// One row of the topic table: the text, its icon symbol ("bubble.left", "number" or none)
// and whether it is drawn in the secondary colour (the empty-list row).
struct ChatRowLook {
  std::string text;
  std::optional<std::string> symbol;
  bool secondary = false;
  friend bool operator==(const ChatRowLook&, const ChatRowLook&) = default;
};

// The look of the send button in each state: colour roles, resolved by the view in its
// light or dark appearance.
struct SendButtonLook {
  std::string background;  // "velmOrange" or "quaternaryLabel"
  std::string arrow;       // "white" or "tertiaryLabel"
  friend bool operator==(const SendButtonLook&, const SendButtonLook&) = default;
};

class QuickStartPanel {
 public:
  virtual ~QuickStartPanel() = default;

  virtual void setEvents(QuickStartPanelEvents* events) = 0;

  // Message view.
  [[nodiscard]] virtual std::string text() const = 0;
  virtual void setText(std::string text) = 0;
  virtual void setPlaceholder(std::string placeholder) = 0;
  virtual void setEditable(bool editable) = 0;
  virtual void focusMessage() = 0;
  // Inserts a line break at the insertion point.
  virtual void insertLineBreak() = 0;
  // The height that the laid-out text uses, without the insets.
  [[nodiscard]] virtual double textUsedHeight() = 0;

  // Send button, chip, pick tag, error line.
  virtual void setSendButton(bool enabled, const SendButtonLook& look) = 0;
  virtual void setSendToolTip(std::string tip) = 0;
  virtual void showChip(std::string name, std::string symbol) = 0;
  // The tag shows `text` with the icon of the application `pid`, or `symbol` when the
  // application has none; absent hides the tag.
  virtual void showTag(std::optional<std::string> text, int32_t pid, std::string symbol) = 0;
  virtual void setError(std::string text, bool visible) = 0;
  // Loads the logo image from a file; false when it does not load.
  [[nodiscard]] virtual bool loadLogo(const std::string& path) = 0;

  // Topic picker.
  virtual void setPickerHidden(bool hidden) = 0;
  [[nodiscard]] virtual bool pickerHidden() const = 0;
  [[nodiscard]] virtual std::string filterText() const = 0;
  virtual void setFilterText(std::string text) = 0;
  virtual void setFilterPlaceholder(std::string placeholder) = 0;
  virtual void focusFilter() = 0;
  virtual void setRows(std::vector<ChatRowLook> rows) = 0;
  // Selects one row (and scrolls it into view), or none.
  virtual void selectRow(std::optional<int> row) = 0;
  [[nodiscard]] virtual std::optional<int> selectedRow() const = 0;

  // Layout and the window, in the window system's bottom-left coordinates.
  // Sets the message area's and the table's heights and answers the content's fitting size.
  [[nodiscard]] virtual Size fit(double textHeight, double tableHeight) = 0;
  [[nodiscard]] virtual Rect frame() const = 0;
  virtual void setFrame(Rect frame) = 0;
  [[nodiscard]] virtual bool visible() const = 0;
  virtual void orderOut() = 0;
  // Makes the panel key and brings it to the front; true when it is now the key window.
  virtual bool makeKeyAndOrderFront() = 0;
};

}  // namespace velm::platform
