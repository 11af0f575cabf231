// GTK 3 widgets for the setup panel. Sizes are in pixels, one per layout point; the fonts
// are the family that platform/linux/pango_text_measurement.hpp measures with, so the
// content model's size and the widgets agree.
#include "platform/linux/gtk_setup_panel.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <vector>

#include "platform/linux/pango_text_measurement.hpp"

namespace velm::platform {
namespace {

constexpr int iconSide = 32;
constexpr int cardIconSide = 40;
constexpr int cardHeight = 62;
constexpr int columnWidth = 384;

// The look, blended as it would show over a light desktop: the badges' fills are the
// system green at 16 % and the label colour at 7 % over the panel's background.
constexpr char css[] = R"(
#velm-panel { background-color: #f3f3f3; border: 1px solid rgba(0,0,0,0.18); }
#velm-panel * { font-family: Sans; }
#velm-heading { font-size: 17px; font-weight: 600; color: #1d1d1f; }
#velm-product { font-size: 11px; font-weight: 500; color: #86868b; }
#velm-instructions { font-size: 13px; color: #6e6e73; }
.velm-badge { border-radius: 8px; padding: 3px 7px; }
.velm-badge label { font-size: 11px; font-weight: 500; }
.velm-badge.granted { background-color: #d6efd9; }
.velm-badge.granted label { color: #1d1d1f; }
.velm-badge.pending { background-color: #e2e2e2; }
.velm-badge.pending label { color: #6e6e73; }
#velm-card { border-radius: 12px; border: 1px solid #d2d2d7; background-color: #fafafa;
             padding: 10px 12px; }
#velm-card-name { font-size: 13px; font-weight: 600; color: #1d1d1f; }
#velm-card-hint { font-size: 11px; color: #6e6e73; }
#velm-panel button { font-size: 13px; padding: 3px 10px; min-height: 0; border-radius: 6px; }
#velm-panel button.velm-step { background-image: none; background-color: transparent;
                               border-color: transparent; box-shadow: none; }
#velm-panel button.velm-step:checked { background-color: rgba(0,0,0,0.10); }
#velm-panel button.velm-step:disabled label { color: #86868b; }
separator { background-color: rgba(0,0,0,0.12); min-height: 1px; }
)";

void setName(GtkWidget* widget, const char* name) { gtk_widget_set_name(widget, name); }
void addClass(GtkWidget* widget, const char* name) {
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), name);
}
void removeClass(GtkWidget* widget, const char* name) {
  gtk_style_context_remove_class(gtk_widget_get_style_context(widget), name);
}

// The application's icon: a rounded square in the accent colour with the product's
// initial, drawn at any side.
gboolean drawIcon(GtkWidget* widget, cairo_t* cr, gpointer) {
  const double side = std::min(gtk_widget_get_allocated_width(widget),
                               gtk_widget_get_allocated_height(widget));
  const double radius = side * 0.22;
  cairo_new_sub_path(cr);
  cairo_arc(cr, side - radius, radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, side - radius, side - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, radius, side - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, radius, radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 216 / 255.0, 111 / 255.0, 76 / 255.0);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_select_font_face(cr, setupWindowFontFamily, CAIRO_FONT_SLANT_NORMAL,
                         CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, side * 0.62);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, "V", &extents);
  cairo_move_to(cr, (side - extents.width) / 2 - extents.x_bearing,
                (side - extents.height) / 2 - extents.y_bearing);
  cairo_show_text(cr, "V");
  return FALSE;
}

GtkWidget* icon(int side) {
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, side, side);
  gtk_widget_set_valign(area, GTK_ALIGN_CENTER);
  g_signal_connect(area, "draw", G_CALLBACK(drawIcon), nullptr);
  return area;
}

GtkWidget* label(const char* name) {
  GtkWidget* widget = gtk_label_new("");
  setName(widget, name);
  gtk_label_set_xalign(GTK_LABEL(widget), 0);
  return widget;
}

}  // namespace

struct GtkSetupPanel::Widgets {
  GtkWidget* window = nullptr;
  GtkWidget* background = nullptr;  // event box under everything: moving by the background
  GtkWidget* heading = nullptr;
  GtkWidget* product = nullptr;
  GtkWidget* stepsBox = nullptr;
  struct Step {
    GtkWidget* button = nullptr;
    gulong clicked = 0;
    GtkWidget* badge = nullptr;
    GtkWidget* badgeLabel = nullptr;
  };
  std::vector<Step> steps;
  GtkWidget* instructions = nullptr;
  GtkWidget* card = nullptr;
  GtkWidget* cardName = nullptr;
  GtkWidget* cardHint = nullptr;
  GtkWidget* settings = nullptr;
  GtkWidget* finder = nullptr;
  GtkWidget* done = nullptr;

  SetupPanelActions actions;
  std::string dragURI;
  Rect rootFrame{0, 0, 424, 300};  // root coordinates, y downwards
  bool movable = true;
  bool movableByBackground = false;
  bool ignoresMouse = false;
  bool shown = false;
  // A move by the background in progress: the pointer's and the window's root origins.
  bool moving = false;
  double pressX = 0, pressY = 0, startX = 0, startY = 0;

  // The primary monitor's bottom edge in root coordinates: the toolkit's y = 0.
  [[nodiscard]] double primaryBottom() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    if (primary == nullptr && gdk_display_get_n_monitors(display) > 0) {
      primary = gdk_display_get_monitor(display, 0);
    }
    if (primary == nullptr) return rootFrame.maxY();
    GdkRectangle geometry;
    gdk_monitor_get_geometry(primary, &geometry);
    return geometry.y + geometry.height;
  }
  [[nodiscard]] Rect toToolkit(const Rect& root) const {
    return {root.x, primaryBottom() - root.maxY(), root.width, root.height};
  }
  [[nodiscard]] Rect toRoot(const Rect& toolkit) const {
    return {toolkit.x, primaryBottom() - toolkit.maxY(), toolkit.width, toolkit.height};
  }
  void place() {
    gtk_window_move(GTK_WINDOW(window), static_cast<int>(std::lround(rootFrame.x)),
                    static_cast<int>(std::lround(rootFrame.y)));
    gtk_widget_set_size_request(window, static_cast<int>(std::lround(rootFrame.width)),
                                static_cast<int>(std::lround(rootFrame.height)));
    gtk_window_resize(GTK_WINDOW(window), static_cast<int>(std::lround(rootFrame.width)),
                      static_cast<int>(std::lround(rootFrame.height)));
  }
};

namespace {

using Widgets = GtkSetupPanel::Widgets;

void onStepClicked(GtkButton* button, gpointer data) {
  auto* widgets = static_cast<Widgets*>(data);
  for (size_t i = 0; i < widgets->steps.size(); ++i) {
    if (GTK_WIDGET(button) == widgets->steps[i].button && widgets->actions.selectStep) {
      widgets->actions.selectStep(i);
    }
  }
}

void onSettings(GtkButton*, gpointer data) {
  auto* widgets = static_cast<Widgets*>(data);
  if (widgets->actions.openSettings) widgets->actions.openSettings();
}
void onFinder(GtkButton*, gpointer data) {
  auto* widgets = static_cast<Widgets*>(data);
  if (widgets->actions.showInFinder) widgets->actions.showInFinder();
}
void onDone(GtkButton*, gpointer data) {
  auto* widgets = static_cast<Widgets*>(data);
  if (widgets->actions.close) widgets->actions.close();
}

gboolean onKey(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* widgets = static_cast<Widgets*>(data);
  const GdkModifierType modifiers = static_cast<GdkModifierType>(
      event->state & gtk_accelerator_get_default_mod_mask());
  if (event->keyval == GDK_KEY_Escape && modifiers == 0) {
    if (widgets->actions.close) widgets->actions.close();
    return TRUE;
  }
  return FALSE;
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* widgets = static_cast<Widgets*>(data);
  if (widgets->actions.close) widgets->actions.close();
  return TRUE;  // the controller hides the window itself
}

gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* widgets = static_cast<Widgets*>(data);
  widgets->rootFrame = {static_cast<double>(event->x), static_cast<double>(event->y),
                        static_cast<double>(event->width), static_cast<double>(event->height)};
  return FALSE;
}

gboolean onBackgroundPress(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* widgets = static_cast<Widgets*>(data);
  if (event->button != 1 || !widgets->movable || !widgets->movableByBackground) return FALSE;
  widgets->moving = true;
  widgets->pressX = event->x_root;
  widgets->pressY = event->y_root;
  widgets->startX = widgets->rootFrame.x;
  widgets->startY = widgets->rootFrame.y;
  return TRUE;
}

gboolean onBackgroundMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto* widgets = static_cast<Widgets*>(data);
  if (!widgets->moving) return FALSE;
  widgets->rootFrame.x = widgets->startX + (event->x_root - widgets->pressX);
  widgets->rootFrame.y = widgets->startY + (event->y_root - widgets->pressY);
  gtk_window_move(GTK_WINDOW(widgets->window), static_cast<int>(std::lround(widgets->rootFrame.x)),
                  static_cast<int>(std::lround(widgets->rootFrame.y)));
  return TRUE;
}

gboolean onBackgroundRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* widgets = static_cast<Widgets*>(data);
  if (event->button == 1) widgets->moving = false;
  return FALSE;
}

void onDragBegin(GtkWidget*, GdkDragContext*, gpointer data) {
  static_cast<Widgets*>(data)->ignoresMouse = true;
}
void onDragEnd(GtkWidget*, GdkDragContext*, gpointer data) {
  static_cast<Widgets*>(data)->ignoresMouse = false;
}
void onDragDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint,
                   gpointer data) {
  auto* widgets = static_cast<Widgets*>(data);
  gchar* uris[] = {widgets->dragURI.data(), nullptr};
  gtk_selection_data_set_uris(selection, uris);
}

std::optional<ToolkitScreen> screenOf(const Widgets& widgets, GdkMonitor* monitor) {
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle geometry;
  GdkRectangle workarea;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &workarea);
  const auto rect = [](const GdkRectangle& r) {
    return Rect{static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
                static_cast<double>(r.height)};
  };
  return ToolkitScreen{widgets.toToolkit(rect(geometry)), widgets.toToolkit(rect(workarea))};
}

}  // namespace

bool initializeGtk() { return gtk_init_check(nullptr, nullptr) != FALSE; }

GtkSetupPanel::GtkSetupPanel() : widgets_(std::make_unique<Widgets>()) {
  Widgets& w = *widgets_;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(w.window);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_window_set_skip_pager_hint(window, TRUE);
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_default_size(window, 424, 300);
  setName(w.window, "velm-panel");
  g_signal_connect(w.window, "key-press-event", G_CALLBACK(onKey), &w);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(onDelete), &w);
  g_signal_connect(w.window, "configure-event", G_CALLBACK(onConfigure), &w);

  w.background = gtk_event_box_new();
  gtk_widget_add_events(w.background, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                          GDK_POINTER_MOTION_MASK);
  g_signal_connect(w.background, "button-press-event", G_CALLBACK(onBackgroundPress), &w);
  g_signal_connect(w.background, "motion-notify-event", G_CALLBACK(onBackgroundMotion), &w);
  g_signal_connect(w.background, "button-release-event", G_CALLBACK(onBackgroundRelease), &w);
  gtk_container_add(GTK_CONTAINER(w.window), w.background);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_margin_start(column, 20);
  gtk_widget_set_margin_end(column, 20);
  gtk_widget_set_margin_top(column, 20);
  gtk_widget_set_margin_bottom(column, 20);
  gtk_widget_set_size_request(column, columnWidth, -1);
  gtk_widget_set_valign(column, GTK_ALIGN_START);
  gtk_container_add(GTK_CONTAINER(w.background), column);

  GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_box_pack_start(GTK_BOX(header), icon(iconSide), FALSE, FALSE, 0);
  GtkWidget* titles = gtk_box_new(GTK_ORIENTATION_VERTICAL, 1);
  gtk_widget_set_valign(titles, GTK_ALIGN_CENTER);
  w.heading = label("velm-heading");
  gtk_label_set_line_wrap(GTK_LABEL(w.heading), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(w.heading), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(w.heading), 1);  // wrap beside the icon
  w.product = label("velm-product");
  gtk_box_pack_start(GTK_BOX(titles), w.heading, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(titles), w.product, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(header), titles, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(column), header, FALSE, FALSE, 0);

  w.stepsBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 5);
  gtk_box_pack_start(GTK_BOX(column), w.stepsBox, FALSE, FALSE, 0);

  gtk_box_pack_start(GTK_BOX(column), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE,
                     0);

  w.instructions = label("velm-instructions");
  gtk_label_set_line_wrap(GTK_LABEL(w.instructions), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(w.instructions), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(w.instructions), 1);  // wrap at the column
  gtk_widget_set_size_request(w.instructions, columnWidth, -1);
  gtk_box_pack_start(GTK_BOX(column), w.instructions, FALSE, FALSE, 0);

  w.card = gtk_event_box_new();
  setName(w.card, "velm-card");
  gtk_widget_set_size_request(w.card, columnWidth, cardHeight);
  GtkWidget* cardRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_widget_set_margin_start(cardRow, 12);
  gtk_widget_set_margin_end(cardRow, 12);
  gtk_widget_set_margin_top(cardRow, 10);
  gtk_widget_set_margin_bottom(cardRow, 10);
  gtk_box_pack_start(GTK_BOX(cardRow), icon(cardIconSide), FALSE, FALSE, 0);
  GtkWidget* cardTexts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_widget_set_valign(cardTexts, GTK_ALIGN_CENTER);
  w.cardName = label("velm-card-name");
  w.cardHint = label("velm-card-hint");
  gtk_box_pack_start(GTK_BOX(cardTexts), w.cardName, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(cardTexts), w.cardHint, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(cardRow), cardTexts, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w.card), cardRow);
  static GtkTargetEntry uriTarget = {const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(w.card, GDK_BUTTON1_MASK, &uriTarget, 1, GDK_ACTION_COPY);
  g_signal_connect(w.card, "drag-begin", G_CALLBACK(onDragBegin), &w);
  g_signal_connect(w.card, "drag-end", G_CALLBACK(onDragEnd), &w);
  g_signal_connect(w.card, "drag-data-get", G_CALLBACK(onDragDataGet), &w);
  gtk_box_pack_start(GTK_BOX(column), w.card, FALSE, FALSE, 0);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  w.settings = gtk_button_new_with_label("");
  w.finder = gtk_button_new_with_label("");
  w.done = gtk_button_new_with_label("");
  g_signal_connect(w.settings, "clicked", G_CALLBACK(onSettings), &w);
  g_signal_connect(w.finder, "clicked", G_CALLBACK(onFinder), &w);
  g_signal_connect(w.done, "clicked", G_CALLBACK(onDone), &w);
  gtk_box_pack_start(GTK_BOX(buttons), w.settings, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), w.finder, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(buttons), w.done, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(column), buttons, FALSE, FALSE, 0);

  gtk_widget_show_all(w.background);
}

GtkSetupPanel::~GtkSetupPanel() {
  if (widgets_->window != nullptr) gtk_widget_destroy(widgets_->window);
}

void GtkSetupPanel::configure(SetupPanelActions actions, const std::string& dragPath) {
  widgets_->actions = std::move(actions);
  gchar* uri = g_filename_to_uri(dragPath.c_str(), nullptr, nullptr);
  widgets_->dragURI = uri != nullptr ? uri : "";
  g_free(uri);
}

void GtkSetupPanel::apply(const SetupPanelContent& content) {
  Widgets& w = *widgets_;
  gtk_window_set_title(GTK_WINDOW(w.window), content.title.c_str());
  gtk_label_set_text(GTK_LABEL(w.heading), content.heading.c_str());
  gtk_label_set_text(GTK_LABEL(w.product), content.productName.c_str());
  while (w.steps.size() < content.steps.size()) {
    Widgets::Step step;
    step.button = gtk_toggle_button_new_with_label("");
    addClass(step.button, "velm-step");
    step.clicked = g_signal_connect(step.button, "clicked", G_CALLBACK(onStepClicked), &w);
    step.badge = gtk_event_box_new();
    addClass(step.badge, "velm-badge");
    step.badgeLabel = gtk_label_new("");
    gtk_container_add(GTK_CONTAINER(step.badge), step.badgeLabel);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(row), step.button, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(row), step.badge, FALSE, FALSE, 0);
    gtk_widget_set_valign(step.badge, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(w.stepsBox), row, FALSE, FALSE, 0);
    gtk_widget_show_all(row);
    w.steps.push_back(step);
  }
  for (size_t i = 0; i < w.steps.size() && i < content.steps.size(); ++i) {
    const SetupPanelContent::Step& model = content.steps[i];
    Widgets::Step& step = w.steps[i];
    gtk_button_set_label(GTK_BUTTON(step.button), model.title.c_str());
    g_signal_handler_block(step.button, step.clicked);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(step.button), model.on);
    g_signal_handler_unblock(step.button, step.clicked);
    gtk_widget_set_sensitive(step.button, model.enabled);
    gtk_label_set_text(GTK_LABEL(step.badgeLabel), model.badge.c_str());
    removeClass(step.badge, model.granted ? "pending" : "granted");
    addClass(step.badge, model.granted ? "granted" : "pending");
    gtk_widget_set_size_request(step.badge, static_cast<int>(content.badgeSize.width),
                                static_cast<int>(content.badgeSize.height));
  }
  gtk_label_set_text(GTK_LABEL(w.instructions), content.instructions.c_str());
  gtk_widget_set_visible(w.card, !content.cardHidden);
  gtk_label_set_text(GTK_LABEL(w.cardName), content.cardName.c_str());
  gtk_label_set_text(GTK_LABEL(w.cardHint), content.dragHint.c_str());
  atk_object_set_name(gtk_widget_get_accessible(w.card), content.cardName.c_str());
  atk_object_set_description(gtk_widget_get_accessible(w.card), content.dragHint.c_str());
  gtk_button_set_label(GTK_BUTTON(w.settings), content.openSettings.c_str());
  gtk_widget_set_visible(w.settings, !content.settingsHidden);
  gtk_button_set_label(GTK_BUTTON(w.finder), content.showInFinder.c_str());
  gtk_widget_set_visible(w.finder, !content.finderHidden);
  gtk_button_set_label(GTK_BUTTON(w.done), content.done.c_str());
}

Rect GtkSetupPanel::frame() const { return widgets_->toToolkit(widgets_->rootFrame); }

void GtkSetupPanel::setFrameOrigin(Point origin) {
  Rect toolkit = frame();
  toolkit.x = origin.x;
  toolkit.y = origin.y;
  widgets_->rootFrame = widgets_->toRoot(toolkit);
  widgets_->place();
}

void GtkSetupPanel::setFrame(Rect frame) {
  widgets_->rootFrame = widgets_->toRoot(frame);
  widgets_->place();
}

bool GtkSetupPanel::isMovable() const { return widgets_->movable; }
void GtkSetupPanel::setMovable(bool movable) { widgets_->movable = movable; }
bool GtkSetupPanel::isMovableByWindowBackground() const { return widgets_->movableByBackground; }
void GtkSetupPanel::setMovableByWindowBackground(bool movable) {
  widgets_->movableByBackground = movable;
}
bool GtkSetupPanel::ignoresMouseEvents() const { return widgets_->ignoresMouse; }

void GtkSetupPanel::orderFrontRegardless() {
  Widgets& w = *widgets_;
  if (!w.shown) {
    w.place();
    gtk_widget_show(w.window);
    w.shown = true;
  }
  if (GdkWindow* window = gtk_widget_get_window(w.window)) {
    // Brought to the front on the workspace the user is on, not left on the one it was
    // first shown on.
    if (GDK_IS_X11_WINDOW(window)) gdk_x11_window_move_to_current_desktop(window);
    gdk_window_raise(window);
  }
}

void GtkSetupPanel::orderOut() {
  gtk_widget_hide(widgets_->window);
  widgets_->shown = false;
}

std::vector<ToolkitScreen> GtkSetupPanel::screens() const {
  GdkDisplay* display = gdk_display_get_default();
  std::vector<ToolkitScreen> list;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (std::optional<ToolkitScreen> screen = screenOf(*widgets_, primary)) list.push_back(*screen);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor == primary) continue;
    if (std::optional<ToolkitScreen> screen = screenOf(*widgets_, monitor)) list.push_back(*screen);
  }
  return list;
}

std::optional<ToolkitScreen> GtkSetupPanel::mainScreen() const {
  const std::vector<ToolkitScreen> list = screens();
  if (list.empty()) return std::nullopt;
  return list.front();
}

std::optional<ToolkitScreen> GtkSetupPanel::panelScreen() const {
  std::optional<ToolkitScreen> best;
  double bestArea = 0;
  const Rect panel = frame();
  for (const ToolkitScreen& screen : screens()) {
    const Rect shared = screen.frame.intersection(panel);
    const double area = shared.isNull() ? 0 : shared.width * shared.height;
    if (area > bestArea) {
      bestArea = area;
      best = screen;
    }
  }
  return best;
}

unsigned GtkSetupPanel::pressedMouseButtons() const {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  GdkWindow* root = gdk_get_default_root_window();
  if (pointer == nullptr || root == nullptr) return 0;
  GdkModifierType mask = static_cast<GdkModifierType>(0);
  gdk_device_get_state(pointer, root, nullptr, &mask);
  unsigned buttons = 0;
  const GdkModifierType masks[] = {GDK_BUTTON1_MASK, GDK_BUTTON2_MASK, GDK_BUTTON3_MASK,
                                   GDK_BUTTON4_MASK, GDK_BUTTON5_MASK};
  for (unsigned i = 0; i < 5; ++i) {
    if ((mask & masks[i]) != 0) buttons |= 1u << i;
  }
  return buttons;
}

unsigned long GtkSetupPanel::xWindow() const {
  GdkWindow* window = gtk_widget_get_window(widgets_->window);
  return window != nullptr && GDK_IS_X11_WINDOW(window) ? GDK_WINDOW_XID(window) : 0;
}

void GtkSetupPanel::processEvents() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

bool GtkSetupPanel::saveScreenshot(const std::string& path) const {
  GdkWindow* window = gtk_widget_get_window(widgets_->window);
  if (window == nullptr || !widgets_->shown) return false;
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                 gdk_window_get_height(window));
  if (pixels == nullptr) return false;
  const bool saved = gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr) != FALSE;
  g_object_unref(pixels);
  return saved;
}

}  // namespace velm::platform
