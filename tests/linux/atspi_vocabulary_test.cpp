#include "platform/linux/atspi_vocabulary.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace velm::platform::atspi {
namespace {

struct RoleCase {
  const char* name;
  AtspiRole role;
  RoleContext context;
  std::string_view axRole;
  std::optional<std::string_view> axSubrole;
};
void PrintTo(const RoleCase& c, std::ostream* os) { *os << c.name; }

class AtspiRoleTest : public testing::TestWithParam<RoleCase> {};

TEST_P(AtspiRoleTest, RoleAndSubroleInTheAxVocabulary) {
  const RoleCase& c = GetParam();
  EXPECT_EQ(axRole(c.role, c.context), c.axRole);
  EXPECT_EQ(axSubrole(c.role), c.axSubrole);
}

const States singleLine = States::of({ATSPI_STATE_SINGLE_LINE, ATSPI_STATE_EDITABLE});
const States multiLine = States::of({ATSPI_STATE_MULTI_LINE, ATSPI_STATE_EDITABLE});

INSTANTIATE_TEST_SUITE_P(
    Roles, AtspiRoleTest,
    testing::Values(
        RoleCase{"push_button", ATSPI_ROLE_PUSH_BUTTON, {}, "AXButton", std::nullopt},
        // A hidden-text entry is a text field that never shows its value.
        RoleCase{"password_text", ATSPI_ROLE_PASSWORD_TEXT, {singleLine}, "AXTextField",
                 "AXSecureTextField"},
        RoleCase{"single_line_text", ATSPI_ROLE_TEXT, {singleLine}, "AXTextField", std::nullopt},
        RoleCase{"multi_line_text", ATSPI_ROLE_TEXT, {multiLine}, "AXTextArea", std::nullopt},
        RoleCase{"entry", ATSPI_ROLE_ENTRY, {singleLine}, "AXTextField", std::nullopt},
        RoleCase{"terminal", ATSPI_ROLE_TERMINAL, {}, "AXTextArea", std::nullopt},
        RoleCase{"menu_bar", ATSPI_ROLE_MENU_BAR, {}, "AXMenuBar", std::nullopt},
        // The menu that a menu bar holds is its title item; elsewhere a menu is a menu.
        RoleCase{"menu_in_menu_bar", ATSPI_ROLE_MENU, {{}, ATSPI_ROLE_MENU_BAR}, "AXMenuBarItem",
                 std::nullopt},
        RoleCase{"menu_elsewhere", ATSPI_ROLE_MENU, {{}, ATSPI_ROLE_COMBO_BOX}, "AXMenu",
                 std::nullopt},
        // A menu inside a menu is the item that opens a submenu ("Checks & Radios" in Edit),
        // not a popup of its own.
        RoleCase{"submenu_in_menu", ATSPI_ROLE_MENU, {{}, ATSPI_ROLE_MENU}, "AXMenuItem",
                 std::nullopt},
        RoleCase{"submenu_in_popup_menu", ATSPI_ROLE_MENU, {{}, ATSPI_ROLE_POPUP_MENU}, "AXMenuItem",
                 std::nullopt},
        RoleCase{"popup_menu", ATSPI_ROLE_POPUP_MENU, {}, "AXMenu", std::nullopt},
        RoleCase{"menu_item", ATSPI_ROLE_MENU_ITEM, {}, "AXMenuItem", std::nullopt},
        RoleCase{"check_menu_item", ATSPI_ROLE_CHECK_MENU_ITEM, {}, "AXMenuItem", std::nullopt},
        RoleCase{"check_box", ATSPI_ROLE_CHECK_BOX, {}, "AXCheckBox", std::nullopt},
        RoleCase{"toggle_button", ATSPI_ROLE_TOGGLE_BUTTON, {}, "AXCheckBox", "AXToggle"},
        RoleCase{"radio_button", ATSPI_ROLE_RADIO_BUTTON, {}, "AXRadioButton", std::nullopt},
        // A combo box is a pop-up button unless one can type into it.
        RoleCase{"combo_box", ATSPI_ROLE_COMBO_BOX, {}, "AXPopUpButton", std::nullopt},
        RoleCase{"editable_combo_box", ATSPI_ROLE_COMBO_BOX,
                 {States::of({ATSPI_STATE_EDITABLE})}, "AXComboBox", std::nullopt},
        RoleCase{"menu_push_button", ATSPI_ROLE_PUSH_BUTTON_MENU, {}, "AXMenuButton",
                 std::nullopt},
        RoleCase{"slider", ATSPI_ROLE_SLIDER, {}, "AXSlider", std::nullopt},
        RoleCase{"spin_button", ATSPI_ROLE_SPIN_BUTTON, {}, "AXIncrementor", std::nullopt},
        RoleCase{"scroll_pane", ATSPI_ROLE_SCROLL_PANE, {}, "AXScrollArea", std::nullopt},
        RoleCase{"scroll_bar", ATSPI_ROLE_SCROLL_BAR, {}, "AXScrollBar", std::nullopt},
        RoleCase{"list", ATSPI_ROLE_LIST, {}, "AXList", std::nullopt},
        RoleCase{"list_box", ATSPI_ROLE_LIST_BOX, {}, "AXList", std::nullopt},
        RoleCase{"list_item", ATSPI_ROLE_LIST_ITEM, {}, "AXRow", std::nullopt},
        RoleCase{"table", ATSPI_ROLE_TABLE, {}, "AXTable", std::nullopt},
        RoleCase{"table_cell", ATSPI_ROLE_TABLE_CELL, {}, "AXCell", std::nullopt},
        RoleCase{"tree_item", ATSPI_ROLE_TREE_ITEM, {}, "AXRow", "AXOutlineRow"},
        RoleCase{"label", ATSPI_ROLE_LABEL, {}, "AXStaticText", std::nullopt},
        RoleCase{"link", ATSPI_ROLE_LINK, {}, "AXLink", std::nullopt},
        RoleCase{"page_tab", ATSPI_ROLE_PAGE_TAB, {}, "AXRadioButton", "AXTabButton"},
        RoleCase{"frame", ATSPI_ROLE_FRAME, {}, "AXWindow", "AXStandardWindow"},
        RoleCase{"dialog", ATSPI_ROLE_DIALOG, {}, "AXWindow", "AXDialog"},
        RoleCase{"alert", ATSPI_ROLE_ALERT, {}, "AXWindow", "AXDialog"},
        RoleCase{"file_chooser", ATSPI_ROLE_FILE_CHOOSER, {}, "AXWindow", "AXDialog"},
        RoleCase{"application", ATSPI_ROLE_APPLICATION, {}, "AXApplication", std::nullopt},
        // Containers of every kind are groups.
        RoleCase{"filler", ATSPI_ROLE_FILLER, {}, "AXGroup", std::nullopt},
        RoleCase{"viewport", ATSPI_ROLE_VIEWPORT, {}, "AXGroup", std::nullopt},
        RoleCase{"panel", ATSPI_ROLE_PANEL, {}, "AXGroup", std::nullopt},
        RoleCase{"unknown", ATSPI_ROLE_UNKNOWN, {}, "AXUnknown", std::nullopt},
        RoleCase{"separator", ATSPI_ROLE_SEPARATOR, {}, "AXUnknown", std::nullopt}),
    [](const testing::TestParamInfo<RoleCase>& info) { return std::string(info.param.name); });

TEST(AtspiRoleTest, OnlyTopLevelRolesAreWindows) {
  for (const AtspiRole role : {ATSPI_ROLE_FRAME, ATSPI_ROLE_WINDOW, ATSPI_ROLE_DIALOG,
                               ATSPI_ROLE_ALERT, ATSPI_ROLE_FILE_CHOOSER}) {
    EXPECT_TRUE(isWindowRole(role)) << role;
  }
  for (const AtspiRole role : {ATSPI_ROLE_APPLICATION, ATSPI_ROLE_INTERNAL_FRAME,
                               ATSPI_ROLE_POPUP_MENU, ATSPI_ROLE_TOOL_TIP, ATSPI_ROLE_FILLER}) {
    EXPECT_FALSE(isWindowRole(role)) << role;
  }
}

TEST(AtspiShownTest, ShowingChildrenAndVisibleViewportsAreShown) {
  const States showing = States::of({ATSPI_STATE_SHOWING, ATSPI_STATE_VISIBLE});
  const States visible = States::of({ATSPI_STATE_VISIBLE});
  EXPECT_TRUE(isShown(ATSPI_ROLE_PUSH_BUTTON, showing));
  EXPECT_TRUE(isShown(ATSPI_ROLE_VIEWPORT, showing));
  // A viewport scrolled further than its own height says only that it is visible.
  EXPECT_TRUE(isShown(ATSPI_ROLE_VIEWPORT, visible));
  EXPECT_FALSE(isShown(ATSPI_ROLE_VIEWPORT, States{}));
  // Anything else scrolled out of view stays visible but is not shown.
  EXPECT_FALSE(isShown(ATSPI_ROLE_LIST_ITEM, visible));
  EXPECT_FALSE(isShown(ATSPI_ROLE_SCROLL_BAR, visible));
}

struct StateCase {
  const char* name;
  std::string_view attribute;
  AtspiRole role;
  States states;
  std::optional<bool> value;
};
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class AtspiStateTest : public testing::TestWithParam<StateCase> {};

TEST_P(AtspiStateTest, StateAttributeReadsTheStateSet) {
  const StateCase& c = GetParam();
  EXPECT_EQ(stateAttribute(c.attribute, c.role, c.states), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    States, AtspiStateTest,
    testing::Values(
        StateCase{"enabled_by_gtk", "AXEnabled", ATSPI_ROLE_PUSH_BUTTON,
                  States::of({ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE}), true},
        // Toolkits that set only one of the two still count as enabled.
        StateCase{"enabled_sensitive_only", "AXEnabled", ATSPI_ROLE_PUSH_BUTTON,
                  States::of({ATSPI_STATE_SENSITIVE}), true},
        StateCase{"disabled", "AXEnabled", ATSPI_ROLE_PUSH_BUTTON, States{}, false},
        StateCase{"focused", "AXFocused", ATSPI_ROLE_TEXT, States::of({ATSPI_STATE_FOCUSED}),
                  true},
        StateCase{"focusable_not_focused", "AXFocused", ATSPI_ROLE_TEXT,
                  States::of({ATSPI_STATE_FOCUSABLE}), false},
        StateCase{"selected", "AXSelected", ATSPI_ROLE_LIST_ITEM,
                  States::of({ATSPI_STATE_SELECTED}), true},
        StateCase{"expanded", "AXExpanded", ATSPI_ROLE_COMBO_BOX,
                  States::of({ATSPI_STATE_EXPANDABLE, ATSPI_STATE_EXPANDED}), true},
        StateCase{"collapsed", "AXExpanded", ATSPI_ROLE_COMBO_BOX,
                  States::of({ATSPI_STATE_EXPANDABLE}), false},
        // An element that cannot expand has no expanded attribute at all.
        StateCase{"not_expandable", "AXExpanded", ATSPI_ROLE_PUSH_BUTTON, States{}, std::nullopt},
        StateCase{"window_not_minimized", "AXMinimized", ATSPI_ROLE_FRAME, States{}, false},
        StateCase{"window_minimized", "AXMinimized", ATSPI_ROLE_FRAME,
                  States::of({ATSPI_STATE_ICONIFIED}), true},
        StateCase{"button_has_no_minimized", "AXMinimized", ATSPI_ROLE_PUSH_BUTTON, States{},
                  std::nullopt},
        StateCase{"modal_dialog", "AXModal", ATSPI_ROLE_DIALOG, States::of({ATSPI_STATE_MODAL}),
                  true},
        StateCase{"modeless_frame", "AXModal", ATSPI_ROLE_FRAME, States{}, false},
        StateCase{"active_window_is_main", "AXMain", ATSPI_ROLE_FRAME,
                  States::of({ATSPI_STATE_ACTIVE}), true},
        StateCase{"not_a_state", "AXTitle", ATSPI_ROLE_FRAME, States{}, std::nullopt}),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST(AtspiStateTest, CheckValueIsOffOnOrMixed) {
  EXPECT_EQ(checkValue(States{}), 0);
  EXPECT_EQ(checkValue(States::of({ATSPI_STATE_CHECKED})), 1);
  // Toggle buttons report pressed, not checked.
  EXPECT_EQ(checkValue(States::of({ATSPI_STATE_PRESSED})), 1);
  EXPECT_EQ(checkValue(States::of({ATSPI_STATE_CHECKED, ATSPI_STATE_INDETERMINATE})), 2);
}

TEST(AtspiStateTest, StatesBeyondTheFirstWordAreRead) {
  // GetState sends two 32-bit words; READ_ONLY lives in the second.
  const States states = States::of({ATSPI_STATE_READ_ONLY});
  EXPECT_GE(static_cast<int>(ATSPI_STATE_READ_ONLY), 32);
  EXPECT_TRUE(states.has(ATSPI_STATE_READ_ONLY));
  EXPECT_FALSE(states.has(ATSPI_STATE_ACTIVE));
}

struct ActionCase {
  std::string_view atspi;
  std::optional<std::string_view> ax;
};

TEST(AtspiActionTest, ActionNamesInTheAxVocabulary) {
  const ActionCase cases[] = {
      {"click", "AXPress"},
      {"press", "AXPress"},
      {"activate", "AXPress"},
      {"toggle", "AXPress"},
      {"jump", "AXPress"},
      {"Click", "AXPress"},  // compared without case
      {"expand or contract", "AXPress"},
      {"menu", "AXShowMenu"},
      {"popup", "AXShowMenu"},
      {"show_menu", "AXShowMenu"},
      {"increment", "AXIncrement"},
      {"decrement", "AXDecrement"},
      {"increase", "AXIncrement"},
      {"decrease", "AXDecrement"},
      {"cancel", "AXCancel"},
      {"escape", "AXCancel"},
      {"confirm", "AXConfirm"},
      {"open", "AXPress"},
      {"", std::nullopt},
      {"frobnicate", std::nullopt},
      {"clicks", std::nullopt},
  };
  for (const ActionCase& c : cases) EXPECT_EQ(axAction(c.atspi, ATSPI_ROLE_PUSH_BUTTON), c.ax) << c.atspi;
}

TEST(AtspiActionTest, ATextEntrysActivateIsItsConfirmNotAPress) {
  for (AtspiRole entry : {ATSPI_ROLE_ENTRY, ATSPI_ROLE_PASSWORD_TEXT, ATSPI_ROLE_TEXT, ATSPI_ROLE_SPIN_BUTTON}) {
    EXPECT_EQ(axAction("activate", entry), "AXConfirm") << entry;
    EXPECT_EQ(axAction("menu", entry), "AXShowMenu") << entry;
  }
  EXPECT_EQ(axAction("activate", ATSPI_ROLE_PUSH_BUTTON), "AXPress");
}

TEST(AtspiErrorTest, BusErrorsAsAccessibilityStatuses) {
  const std::pair<std::string_view, AXError> cases[] = {
      {"org.freedesktop.DBus.Error.NoReply", kAXErrorCannotComplete},
      {"org.freedesktop.DBus.Error.Timeout", kAXErrorCannotComplete},
      {"org.freedesktop.DBus.Error.TimedOut", kAXErrorCannotComplete},
      {"org.freedesktop.DBus.Error.UnknownObject", kAXErrorInvalidUIElement},
      {"org.freedesktop.DBus.Error.UnknownMethod", kAXErrorInvalidUIElement},
      {"org.freedesktop.DBus.Error.ServiceUnknown", kAXErrorInvalidUIElement},
      {"org.freedesktop.DBus.Error.NameHasNoOwner", kAXErrorInvalidUIElement},
      {"org.freedesktop.DBus.Error.Disconnected", kAXErrorInvalidUIElement},
      {"org.freedesktop.DBus.Error.UnknownProperty", kAXErrorAttributeUnsupported},
      {"org.freedesktop.DBus.Error.UnknownInterface", kAXErrorAttributeUnsupported},
      {"org.freedesktop.DBus.Error.InvalidArgs", kAXErrorIllegalArgument},
      {"org.freedesktop.DBus.Error.AccessDenied", kAXErrorAPIDisabled},
      {"org.example.Whatever", kAXErrorFailure},
      {"", kAXErrorFailure},
  };
  for (const auto& [name, status] : cases) EXPECT_EQ(axError(name), status) << name;
}

}  // namespace
}  // namespace velm::platform::atspi
