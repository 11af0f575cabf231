#include "platform/linux/atspi_vocabulary.hpp"

#include <array>
#include <string>

namespace velm::platform::atspi {
namespace {

bool editableCombo(const States& states) { return states.has(ATSPI_STATE_EDITABLE); }

}  // namespace

bool isShown(AtspiRole role, const States& states) {
  if (states.has(ATSPI_STATE_SHOWING)) return true;
  return role == ATSPI_ROLE_VIEWPORT && states.has(ATSPI_STATE_VISIBLE);
}

bool isWindowRole(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_COLOR_CHOOSER:
    case ATSPI_ROLE_FONT_CHOOSER:
      return true;
    default:
      return false;
  }
}

std::string_view axRole(AtspiRole role, const RoleContext& context) {
  if (isWindowRole(role)) return "AXWindow";
  switch (role) {
    case ATSPI_ROLE_APPLICATION: return "AXApplication";
    case ATSPI_ROLE_PUSH_BUTTON: return "AXButton";
    case ATSPI_ROLE_PUSH_BUTTON_MENU: return "AXMenuButton";
    // A toggle button is a check box drawn as a button, as the AX vocabulary says.
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_BOX: return "AXCheckBox";
    case ATSPI_ROLE_RADIO_BUTTON: return "AXRadioButton";
    case ATSPI_ROLE_MENU_BAR: return "AXMenuBar";
    // A menu inside the menu bar is the bar's title item ("File"), and a menu inside a menu
    // is the item that opens a submenu; their children are the items of the menu they open.
    case ATSPI_ROLE_MENU:
      if (context.parentRole == ATSPI_ROLE_MENU_BAR) return "AXMenuBarItem";
      if (context.parentRole == ATSPI_ROLE_MENU || context.parentRole == ATSPI_ROLE_POPUP_MENU) {
        return "AXMenuItem";
      }
      return "AXMenu";
    case ATSPI_ROLE_POPUP_MENU: return "AXMenu";
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM: return "AXMenuItem";
    // A combo box that cannot be typed into only pops up a list of choices.
    case ATSPI_ROLE_COMBO_BOX:
      return editableCombo(context.states) ? "AXComboBox" : "AXPopUpButton";
    case ATSPI_ROLE_AUTOCOMPLETE: return "AXComboBox";
    case ATSPI_ROLE_PASSWORD_TEXT: return "AXTextField";
    // Text is a field when it holds one line and an area otherwise; a terminal is an area.
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_EDITBAR:
      return context.states.has(ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField";
    case ATSPI_ROLE_TERMINAL:
    case ATSPI_ROLE_DOCUMENT_TEXT: return "AXTextArea";
    case ATSPI_ROLE_SPIN_BUTTON: return "AXIncrementor";
    case ATSPI_ROLE_SLIDER:
    case ATSPI_ROLE_DIAL: return "AXSlider";
    case ATSPI_ROLE_SCROLL_PANE: return "AXScrollArea";
    case ATSPI_ROLE_SCROLL_BAR: return "AXScrollBar";
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX: return "AXList";
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE: return "AXOutline";
    case ATSPI_ROLE_TABLE: return "AXTable";
    // Rows of lists, tables and trees are rows, as a table view's are.
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_TREE_ITEM: return "AXRow";
    case ATSPI_ROLE_TABLE_CELL:
    case ATSPI_ROLE_TABLE_COLUMN_HEADER:
    case ATSPI_ROLE_TABLE_ROW_HEADER:
    case ATSPI_ROLE_COLUMN_HEADER:
    case ATSPI_ROLE_ROW_HEADER: return "AXCell";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_ACCELERATOR_LABEL: return "AXStaticText";
    case ATSPI_ROLE_HEADING: return "AXHeading";
    case ATSPI_ROLE_LINK: return "AXLink";
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
    case ATSPI_ROLE_DESKTOP_ICON:
    case ATSPI_ROLE_ANIMATION: return "AXImage";
    case ATSPI_ROLE_PROGRESS_BAR: return "AXProgressIndicator";
    case ATSPI_ROLE_LEVEL_BAR:
    case ATSPI_ROLE_RATING: return "AXLevelIndicator";
    case ATSPI_ROLE_PAGE_TAB_LIST: return "AXTabGroup";
    // Tabs are radio buttons of a tab group, with the tab subrole.
    case ATSPI_ROLE_PAGE_TAB: return "AXRadioButton";
    case ATSPI_ROLE_TOOL_BAR: return "AXToolbar";
    case ATSPI_ROLE_SPLIT_PANE: return "AXSplitGroup";
    case ATSPI_ROLE_TOOL_TIP: return "AXHelpTag";
    case ATSPI_ROLE_DOCUMENT_WEB: return "AXWebArea";
    // Separators draw a line and nothing else.
    case ATSPI_ROLE_SEPARATOR:
    case ATSPI_ROLE_INVALID:
    case ATSPI_ROLE_UNKNOWN:
    case ATSPI_ROLE_EXTENDED:
    case ATSPI_ROLE_REDUNDANT_OBJECT: return "AXUnknown";
    default:
      // Containers of every kind (filler, panel, viewport, section, form, status bar, ...).
      return "AXGroup";
  }
}

std::optional<std::string_view> axSubrole(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_FRAME: return "AXStandardWindow";
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
    case ATSPI_ROLE_COLOR_CHOOSER:
    case ATSPI_ROLE_FONT_CHOOSER: return "AXDialog";
    case ATSPI_ROLE_PASSWORD_TEXT: return "AXSecureTextField";
    case ATSPI_ROLE_TOGGLE_BUTTON: return "AXToggle";
    case ATSPI_ROLE_PAGE_TAB: return "AXTabButton";
    case ATSPI_ROLE_TREE_ITEM: return "AXOutlineRow";
    default:
      return std::nullopt;
  }
}

std::optional<bool> stateAttribute(std::string_view attribute, AtspiRole role, const States& states) {
  if (attribute == "AXEnabled") {
    // Toolkits set one or both of the two: GTK both, others only "enabled".
    return states.has(ATSPI_STATE_ENABLED) || states.has(ATSPI_STATE_SENSITIVE);
  }
  if (attribute == "AXFocused") return states.has(ATSPI_STATE_FOCUSED);
  if (attribute == "AXSelected") return states.has(ATSPI_STATE_SELECTED);
  if (attribute == "AXExpanded") {
    if (!states.has(ATSPI_STATE_EXPANDABLE) && !states.has(ATSPI_STATE_EXPANDED)) return std::nullopt;
    return states.has(ATSPI_STATE_EXPANDED);
  }
  if (attribute == "AXModal") return states.has(ATSPI_STATE_MODAL);
  if (!isWindowRole(role)) return std::nullopt;
  if (attribute == "AXMinimized") return states.has(ATSPI_STATE_ICONIFIED);
  // The window that has the keyboard is the main and the key window alike.
  if (attribute == "AXMain") return states.has(ATSPI_STATE_ACTIVE);
  return std::nullopt;
}

int64_t checkValue(const States& states) {
  if (states.has(ATSPI_STATE_INDETERMINATE)) return 2;
  return states.has(ATSPI_STATE_CHECKED) || states.has(ATSPI_STATE_PRESSED) ? 1 : 0;
}

namespace {

// The AX actions a step may ask for and the AT-SPI action names that stand for each (as
// compared: lower case, "-" for "_" and " "); a text entry's "activate" is its AXConfirm
// (below the table, by role). What AT-SPI has no action for:
//   AXIncrement, AXDecrement  also offered by every control with a Value interface, done as
//                  CurrentValue plus or minus one step (linux_accessibility.cpp);
//   AXPick         no toolkit names one: a menu item's "click" is its AXPress, which a click
//                  step performs when listed;
//   AXRaise        raising a window belongs to the window manager, not to AT-SPI;
//   AXScrollToVisible  Component.ScrollTo exists, but GTK 3 answers it false without
//                  scrolling: not offered;
//   the page scrolls ("AXScrollDownByPage" and siblings) have no AT-SPI form: not offered,
//                  so a host scrolls with a "scroll" step instead.
// Values ("set_value") go through interfaces: EditableText.SetTextContents for text, Value's
// CurrentValue for sliders, and a check box's own press when its state differs.
struct ActionNames {
  std::string_view ax;
  std::array<std::string_view, 9> atspi;
};
constexpr std::array<ActionNames, 6> actionTable{{
    // GTK names the one action of a control "click", "press", "activate", "toggle" or
    // "jump" (links); an expander opens or closes in place, as a disclosure triangle does.
    {"AXPress", {"click", "press", "activate", "toggle", "jump", "open", "expand", "expand-or-contract", "collapse"}},
    {"AXShowMenu", {"menu", "popup", "show-menu", "showmenu", "context-menu"}},
    {"AXIncrement", {"increment", "increase"}},
    {"AXDecrement", {"decrement", "decrease"}},
    {"AXConfirm", {"confirm"}},
    {"AXCancel", {"cancel", "escape"}},
}};

}  // namespace

std::optional<std::string_view> axAction(std::string_view atspiAction, AtspiRole role) {
  std::string name(atspiAction);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_' || c == ' ') c = '-';
  }
  // A text entry's "activate" is its Return key, not a press: pressing it by element must
  // not submit a form in place of focusing the field.
  const bool textEntry = role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_PASSWORD_TEXT ||
                         role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_EDITBAR ||
                         role == ATSPI_ROLE_SPIN_BUTTON;
  if (textEntry && name == "activate") return "AXConfirm";
  if (name.empty()) return std::nullopt;
  for (const ActionNames& row : actionTable) {
    for (std::string_view atspi : row.atspi) {
      if (!atspi.empty() && atspi == name) return row.ax;
    }
  }
  return std::nullopt;
}

AXError axError(std::string_view name) {
  // The application did not answer in time, or the bus gave up on it.
  if (name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Timeout" ||
      name == "org.freedesktop.DBus.Error.TimedOut" || name == "org.gtk.GDBus.Error.Cancelled" ||
      name == "org.freedesktop.DBus.Error.LimitsExceeded") {
    return kAXErrorCannotComplete;
  }
  // The element or its application is gone (requests are only made for interfaces the
  // element lists, so an unknown method means the object behind the path went away).
  if (name == "org.freedesktop.DBus.Error.UnknownObject" ||
      name == "org.freedesktop.DBus.Error.UnknownMethod" ||
      name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
      name == "org.freedesktop.DBus.Error.Disconnected" ||
      name == "org.freedesktop.DBus.Error.NoServer") {
    return kAXErrorInvalidUIElement;
  }
  if (name == "org.freedesktop.DBus.Error.UnknownInterface" ||
      name == "org.freedesktop.DBus.Error.UnknownProperty") {
    return kAXErrorAttributeUnsupported;
  }
  if (name == "org.freedesktop.DBus.Error.InvalidArgs" ||
      name == "org.freedesktop.DBus.Error.PropertyReadOnly") {
    return kAXErrorIllegalArgument;
  }
  if (name == "org.freedesktop.DBus.Error.AccessDenied" ||
      name == "org.freedesktop.DBus.Error.AuthFailed") {
    return kAXErrorAPIDisabled;
  }
  return kAXErrorFailure;
}

}  // namespace velm::platform::atspi
