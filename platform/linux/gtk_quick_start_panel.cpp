// GTK 3 and cairo forms of the quick-start windows. The window system's bottom-left
// coordinates become X root coordinates (top-left) against the primary monitor's bottom
// edge; GDK's monitors come primary first.
#include "platform/linux/gtk_quick_start_panel.hpp"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace velm::platform {
namespace {

std::vector<GdkMonitor*> monitors() {
  std::vector<GdkMonitor*> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary) out.push_back(primary);
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor && monitor != primary) out.push_back(monitor);
  }
  return out;
}

// The root y of the primary monitor's bottom edge: bottom-left y 0.
double primaryBottom() {
  const auto all = monitors();
  if (all.empty()) return 0;
  GdkRectangle r;
  gdk_monitor_get_geometry(all.front(), &r);
  return r.y + r.height;
}

Rect fromRoot(const GdkRectangle& r) {
  return {double(r.x), primaryBottom() - (r.y + r.height), double(r.width), double(r.height)};
}

// The top-left root position of a bottom-left rectangle.
void toRoot(const Rect& rect, int& x, int& y) {
  x = int(std::lround(rect.x));
  y = int(std::lround(primaryBottom() - (rect.y + rect.height)));
}

void css(GtkWidget* widget, const char* cls) {
  gtk_style_context_add_class(gtk_widget_get_style_context(widget), cls);
}

void installStyle() {
  static bool done = false;
  if (done) return;
  done = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider,
                                  "window.velm-panel { background: transparent; }"
                                  "textview.velm-message, textview.velm-message text { background: transparent; font-size: 24px; }"
                                  ".velm-placeholder { color: alpha(currentColor, 0.45); font-size: 24px; }"
                                  "button.velm-send { border-radius: 15px; min-width: 30px; min-height: 30px; padding: 0; border: none; box-shadow: none; background-image: none; }"
                                  "button.velm-send.enabled { background-color: rgb(216,111,76); color: white; }"
                                  "button.velm-send.disabled { background-color: alpha(black, 0.10); color: alpha(black, 0.30); }"
                                  ".velm-chip { background-color: alpha(black, 0.07); border-radius: 11px; padding: 4px 9px; }"
                                  ".velm-chip label, .velm-tag label { font-size: 12.5px; font-weight: 500; color: alpha(currentColor, 0.6); }"
                                  ".velm-error { color: rgb(255,59,48); font-size: 12px; }"
                                  "entry.velm-filter { border: none; background: transparent; box-shadow: none; font-size: 13px; }"
                                  "list.velm-topics, list.velm-topics row { background: transparent; }"
                                  "list.velm-topics row:selected { background-color: alpha(black, 0.09); border-radius: 7px; color: inherit; }"
                                  "list.velm-topics label { font-size: 14px; }",
                                  -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

const char* iconName(const std::string& symbol) {
  static const std::map<std::string, const char*> names{
      {"arrow.up", "go-up-symbolic"},
      {"chevron.down", "pan-down-symbolic"},
      {"bubble.left", "chat-message-new-symbolic"},
      {"viewfinder", "find-location-symbolic"},
  };
  const auto found = names.find(symbol);
  return found == names.end() ? nullptr : found->second;
}

// An icon slot: a themed icon, or the "#" of a topic chat, which no icon theme here has.
struct Icon {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GtkWidget* image = gtk_image_new();
  GtkWidget* glyph = gtk_label_new("#");
  explicit Icon(int size) {
    gtk_image_set_pixel_size(GTK_IMAGE(image), size);
    gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), glyph, FALSE, FALSE, 0);
    gtk_widget_set_no_show_all(glyph, TRUE);
    gtk_widget_set_no_show_all(image, TRUE);
  }
  void show(const std::string& symbol) {
    if (symbol == "number") {
      gtk_widget_hide(image);
      gtk_widget_show(glyph);
      return;
    }
    gtk_widget_hide(glyph);
    if (const char* name = iconName(symbol)) {
      gtk_image_set_from_icon_name(GTK_IMAGE(image), name, GTK_ICON_SIZE_BUTTON);
      gtk_widget_show(image);
    } else {
      gtk_widget_hide(image);
    }
  }
};

// The image drawn in one flat colour, its alpha kept (a template or the white mark).
cairo_surface_t* tinted(GdkPixbuf* pixbuf, double r, double g, double b, double a) {
  const int w = gdk_pixbuf_get_width(pixbuf);
  const int h = gdk_pixbuf_get_height(pixbuf);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_ATOP);
  cairo_set_source_rgba(cr, r, g, b, a);
  cairo_paint(cr);
  cairo_destroy(cr);
  return surface;
}

void roundedPath(cairo_t* cr, double x, double y, double w, double h, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + w - radius, y + h - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + h - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

bool hasAlphaVisual(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
  if (!visual) return false;
  gtk_widget_set_visual(window, visual);
  return true;
}

// Runs the toolkit's pending events until `done` or about `limitMs` passed.
template <typename Done>
void spin(Done done, int limitMs) {
  const gint64 until = g_get_monotonic_time() + gint64(limitMs) * 1000;
  while (!done() && g_get_monotonic_time() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
}

class GtkPanel final : public QuickStartPanel {
 public:
  GtkPanel() {
    installStyle();
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "Velm Quick Start");
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window_), TRUE);
    gtk_window_stick(GTK_WINDOW(window_));
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), TRUE);
    gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
    gtk_widget_set_app_paintable(window_, TRUE);
    // Without a compositor an ARGB window shows black where it is clear: the panel is then
    // an opaque rectangle.
    if (gdk_screen_is_composited(gtk_widget_get_screen(window_))) (void)hasAlphaVisual(window_);
    css(window_, "velm-panel");
    g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer) -> gboolean {
                       // The older look's rounded, translucent background (blended with
                       // whatever lies below only where a compositor runs).
                       const double width = gtk_widget_get_allocated_width(w);
                       const double height = gtk_widget_get_allocated_height(w);
                       const bool clear = gdk_screen_is_composited(gtk_widget_get_screen(w));
                       cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                       cairo_set_source_rgba(cr, 0, 0, 0, 0);
                       if (!clear) cairo_set_source_rgb(cr, 0.965, 0.965, 0.965);
                       cairo_paint(cr);
                       cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
                       roundedPath(cr, 0.5, 0.5, width - 1, height - 1, clear ? 18 : 0.5);
                       cairo_set_source_rgba(cr, 0.965, 0.965, 0.965, 0.96);
                       cairo_fill_preserve(cr);
                       cairo_set_source_rgba(cr, 0, 0, 0, 0.12);
                       cairo_set_line_width(cr, 1);
                       cairo_stroke(cr);
                       return FALSE;
                     }),
                     nullptr);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<GtkPanel*>(self)->focusLost();
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure* e, gpointer self) -> gboolean {
                       static_cast<GtkPanel*>(self)->configured(e->x, e->y);
                       return FALSE;
                     }),
                     this);
    // Moved by dragging its background: a press that no control took, handed to the window
    // manager (or, without one, to the toolkit's own move).
    gtk_widget_add_events(window_, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(window_, "button-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventButton* e, gpointer) -> gboolean {
                       if (e->button != 1 || e->type != GDK_BUTTON_PRESS || e->window != gtk_widget_get_window(w)) return FALSE;
                       gtk_window_begin_move_drag(GTK_WINDOW(w), 1, int(e->x_root), int(e->y_root), e->time);
                       return TRUE;
                     }),
                     this);

    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(column, 18);
    gtk_widget_set_margin_start(column, 18);
    gtk_widget_set_margin_bottom(column, 16);
    gtk_widget_set_margin_end(column, 18);
    gtk_widget_set_size_request(column, 640 - 36, -1);
    gtk_container_add(GTK_CONTAINER(window_), column);

    // Pick tag.
    tag_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    css(tag_, "velm-tag");
    tagIcon_ = gtk_image_new();
    gtk_image_set_pixel_size(GTK_IMAGE(tagIcon_), 16);
    tagName_ = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(tagName_), PANGO_ELLIPSIZE_END);
    gtk_box_pack_start(GTK_BOX(tag_), tagIcon_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(tag_), tagName_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), tag_, FALSE, FALSE, 0);

    // Row: logo, message, send button.
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 14);
    logo_ = gtk_image_new();
    gtk_widget_set_size_request(logo_, 24, 34);
    gtk_widget_set_valign(logo_, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), logo_, FALSE, FALSE, 0);

    GtkWidget* overlay = gtk_overlay_new();
    scroll_ = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_widget_set_size_request(scroll_, -1, 34);
    text_ = gtk_text_view_new();
    css(text_, "velm-message");
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text_), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(text_), 2);
    gtk_text_view_set_right_margin(GTK_TEXT_VIEW(text_), 2);
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(text_), 4);
    gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(text_), 4);
    buffer_ = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text_));
    gtk_container_add(GTK_CONTAINER(scroll_), text_);
    gtk_container_add(GTK_CONTAINER(overlay), scroll_);
    placeholder_ = gtk_label_new("");
    css(placeholder_, "velm-placeholder");
    gtk_widget_set_halign(placeholder_, GTK_ALIGN_START);
    gtk_widget_set_valign(placeholder_, GTK_ALIGN_START);
    // Where typed text starts: the inset 2 by 4.
    gtk_widget_set_margin_start(placeholder_, 2);
    gtk_widget_set_margin_top(placeholder_, 4);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), placeholder_);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), placeholder_, TRUE);
    gtk_box_pack_start(GTK_BOX(row), overlay, TRUE, TRUE, 0);

    send_ = gtk_button_new();
    css(send_, "velm-send");
    sendArrow_ = gtk_image_new_from_icon_name("go-up-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_button_set_image(GTK_BUTTON(send_), sendArrow_);
    gtk_widget_set_size_request(send_, 30, 30);
    gtk_widget_set_valign(send_, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(row), send_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);

    // Chat chip.
    chip_ = gtk_event_box_new();
    GtkWidget* chipBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 5);
    css(chipBox, "velm-chip");
    chipIcon_ = std::make_unique<Icon>(11);
    chipName_ = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(chipName_), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(chipName_), 48);
    GtkWidget* chevron = gtk_image_new_from_icon_name("pan-down-symbolic", GTK_ICON_SIZE_MENU);
    gtk_box_pack_start(GTK_BOX(chipBox), chipIcon_->box, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(chipBox), chipName_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(chipBox), chevron, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(chip_), chipBox);
    gtk_widget_set_halign(chip_, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(column), chip_, FALSE, FALSE, 0);

    error_ = gtk_label_new("");
    css(error_, "velm-error");
    gtk_widget_set_halign(error_, GTK_ALIGN_START);
    gtk_box_pack_start(GTK_BOX(column), error_, FALSE, FALSE, 0);

    // Picker: separator, filter, table.
    picker_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_box_pack_start(GTK_BOX(picker_), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
    filter_ = gtk_entry_new();
    css(filter_, "velm-filter");
    gtk_entry_set_has_frame(GTK_ENTRY(filter_), FALSE);
    gtk_box_pack_start(GTK_BOX(picker_), filter_, FALSE, FALSE, 0);
    tableScroll_ = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(tableScroll_), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    list_ = gtk_list_box_new();
    css(list_, "velm-topics");
    gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(list_), TRUE);
    gtk_container_add(GTK_CONTAINER(tableScroll_), list_);
    gtk_box_pack_start(GTK_BOX(picker_), tableScroll_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), picker_, FALSE, FALSE, 0);

    connect();
    gtk_widget_show_all(column);
    gtk_widget_hide(tag_);
    gtk_widget_hide(error_);
    gtk_widget_hide(picker_);
    gtk_window_set_default_size(GTK_WINDOW(window_), 640, 100);
  }

  ~GtkPanel() override {
    if (focusWatch_) g_source_remove(focusWatch_);
    gtk_widget_destroy(window_);
  }

  void setEvents(QuickStartPanelEvents* events) override { events_ = events; }

  std::string text() const override {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer_, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer_, &start, &end, FALSE);
    std::string out(text ? text : "");
    g_free(text);
    return out;
  }
  void setText(std::string text) override {
    quiet_ = true;
    gtk_text_buffer_set_text(buffer_, text.c_str(), int(text.size()));
    quiet_ = false;
    updatePlaceholder();
  }
  void setPlaceholder(std::string placeholder) override {
    gtk_label_set_text(GTK_LABEL(placeholder_), placeholder.c_str());
    updatePlaceholder();
  }
  void setEditable(bool editable) override { gtk_text_view_set_editable(GTK_TEXT_VIEW(text_), editable); }
  void focusMessage() override { gtk_widget_grab_focus(text_); }
  void insertLineBreak() override { gtk_text_buffer_insert_at_cursor(buffer_, "\n", 1); }
  double textUsedHeight() override {
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer_, &end);
    int y = 0, height = 0;
    gtk_text_view_get_line_yrange(GTK_TEXT_VIEW(text_), &end, &y, &height);
    // The view's own top and bottom margins are the insets the controller adds.
    return std::max(0, y + height - 4);
  }

  void setSendButton(bool enabled, const SendButtonLook&) override {
    GtkStyleContext* style = gtk_widget_get_style_context(send_);
    gtk_style_context_remove_class(style, enabled ? "disabled" : "enabled");
    gtk_style_context_add_class(style, enabled ? "enabled" : "disabled");
    gtk_widget_set_sensitive(send_, enabled);
  }
  void setSendToolTip(std::string tip) override { gtk_widget_set_tooltip_text(send_, tip.c_str()); }
  void showChip(std::string name, std::string symbol) override {
    gtk_label_set_text(GTK_LABEL(chipName_), name.c_str());
    chipIcon_->show(symbol);
    AtkObject* accessible = gtk_widget_get_accessible(chip_);
    if (accessible) {
      atk_object_set_name(accessible, name.c_str());
      atk_object_set_role(accessible, ATK_ROLE_PUSH_BUTTON);
    }
  }
  void showTag(std::optional<std::string> text, int32_t pid, std::string symbol) override {
    if (!text) {
      gtk_widget_hide(tag_);
      return;
    }
    (void)pid;  // X11 applications carry no icon the panel could look up by process
    gtk_label_set_text(GTK_LABEL(tagName_), text->c_str());
    gtk_image_set_from_icon_name(GTK_IMAGE(tagIcon_), iconName(symbol), GTK_ICON_SIZE_MENU);
    gtk_widget_show(tag_);
  }
  void setError(std::string text, bool visible) override {
    gtk_label_set_text(GTK_LABEL(error_), text.c_str());
    gtk_widget_set_visible(error_, visible);
  }
  bool loadLogo(const std::string& path) override {
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(path.c_str(), 24, 34, TRUE, &error);
    if (!pixbuf) {
      g_clear_error(&error);
      return false;
    }
    // A template image: drawn in the secondary label colour, its shape kept.
    cairo_surface_t* surface = tinted(pixbuf, 0, 0, 0, 0.5);
    gtk_image_set_from_surface(GTK_IMAGE(logo_), surface);
    cairo_surface_destroy(surface);
    g_object_unref(pixbuf);
    return true;
  }

  void setPickerHidden(bool hidden) override { gtk_widget_set_visible(picker_, !hidden); }
  bool pickerHidden() const override { return !gtk_widget_get_visible(picker_); }
  std::string filterText() const override { return gtk_entry_get_text(GTK_ENTRY(filter_)); }
  void setFilterText(std::string text) override {
    quiet_ = true;
    gtk_entry_set_text(GTK_ENTRY(filter_), text.c_str());
    quiet_ = false;
  }
  void setFilterPlaceholder(std::string placeholder) override {
    gtk_entry_set_placeholder_text(GTK_ENTRY(filter_), placeholder.c_str());
  }
  void focusFilter() override { gtk_widget_grab_focus(filter_); }
  void setRows(std::vector<ChatRowLook> rows) override {
    GList* children = gtk_container_get_children(GTK_CONTAINER(list_));
    for (GList* c = children; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
    g_list_free(children);
    for (const ChatRowLook& look : rows) {
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
      gtk_widget_set_margin_start(box, 6);
      gtk_widget_set_size_request(box, -1, 30);
      auto icon = Icon(16);
      if (look.symbol) icon.show(*look.symbol);
      gtk_widget_set_size_request(icon.box, 16, -1);
      GtkWidget* label = gtk_label_new(look.text.c_str());
      gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
      if (look.secondary) gtk_widget_set_opacity(label, 0.6);
      gtk_box_pack_start(GTK_BOX(box), icon.box, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
      GtkWidget* row = gtk_list_box_row_new();
      gtk_container_add(GTK_CONTAINER(row), box);
      gtk_list_box_row_set_selectable(GTK_LIST_BOX_ROW(row), !look.secondary);
      gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), !look.secondary);
      gtk_widget_show_all(row);
      gtk_container_add(GTK_CONTAINER(list_), row);
    }
  }
  void selectRow(std::optional<int> index) override {
    if (!index) {
      gtk_list_box_unselect_all(GTK_LIST_BOX(list_));
      return;
    }
    GtkListBoxRow* row = gtk_list_box_get_row_at_index(GTK_LIST_BOX(list_), *index);
    if (!row) return;
    gtk_list_box_select_row(GTK_LIST_BOX(list_), row);
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(tableScroll_));
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(row), &a);
    gtk_adjustment_clamp_page(adjustment, a.y, a.y + a.height);
  }
  std::optional<int> selectedRow() const override {
    GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(list_));
    if (!row) return std::nullopt;
    return gtk_list_box_row_get_index(row);
  }

  Size fit(double textHeight, double tableHeight) override {
    gtk_widget_set_size_request(scroll_, -1, int(std::lround(textHeight)));
    gtk_widget_set_size_request(tableScroll_, -1, int(std::lround(tableHeight)));
    GtkWidget* column = gtk_bin_get_child(GTK_BIN(window_));
    GtkRequisition natural;
    gtk_widget_get_preferred_size(column, nullptr, &natural);
    // The natural size holds the column's margins.
    return {640, double(natural.height)};
  }
  Rect frame() const override { return frame_; }
  void setFrame(Rect frame) override {
    frame_ = frame;
    int x = 0, y = 0;
    toRoot(frame, x, y);
    if (x != askedX_ || y != askedY_) placed_ = false;
    askedX_ = x;
    askedY_ = y;
    gtk_window_move(GTK_WINDOW(window_), x, y);
    gtk_window_resize(GTK_WINDOW(window_), int(std::lround(frame.width)), int(std::lround(frame.height)));
    gtk_widget_set_size_request(window_, int(std::lround(frame.width)), int(std::lround(frame.height)));
  }
  bool visible() const override { return gtk_widget_get_visible(window_); }
  void orderOut() override { gtk_widget_hide(window_); }
  bool makeKeyAndOrderFront() override {
    // On every workspace: a manager drops that when the window is hidden (withdrawn), so
    // it is asked for at each showing.
    if (!gtk_widget_get_visible(window_)) gtk_window_stick(GTK_WINDOW(window_));
    gtk_widget_show(window_);
    gtk_window_present(GTK_WINDOW(window_));
    spin([&] { return gtk_widget_get_mapped(window_) != 0; }, 500);
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (gdk && gdk_window_is_viewable(gdk)) {
      // Without a window manager nobody hands out the focus: take it.
      gdk_window_focus(gdk, GDK_CURRENT_TIME);
      gdk_display_sync(gdk_display_get_default());
    }
    spin([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(window_)) != 0; }, 300);
    return gtk_window_has_toplevel_focus(GTK_WINDOW(window_));
  }

 private:
  void updatePlaceholder() { gtk_widget_set_visible(placeholder_, text().empty()); }

  // The window now stands at root (x, y). Once it stood where it was last asked to, a
  // different place is a move by someone else (the window manager, the user dragging it),
  // which the frame follows; events from before that are stale.
  void configured(int x, int y) {
    if (x == askedX_ && y == askedY_) {
      placed_ = true;
      return;
    }
    if (!placed_) return;
    askedX_ = x;
    askedY_ = y;
    frame_.x = x;
    frame_.y = primaryBottom() - (y + frame_.height);
  }

  // A grab (a window manager moving a window, its menu or key bindings) takes the keyboard
  // without moving the focus, and the toolkit reports it as a focus loss: the panel has
  // resigned only once the X focus is elsewhere.
  void focusLost() {
    if (!events_ || !gtk_widget_get_visible(window_)) return;
    if (!holdsFocus()) {
      events_->panelDidResignKey();
      return;
    }
    if (!focusWatch_) {
      focusWatch_ = g_timeout_add(100, +[](gpointer self) -> gboolean { return static_cast<GtkPanel*>(self)->watchFocus(); }, this);
    }
  }
  gboolean watchFocus() {
    const bool waiting = gtk_widget_get_visible(window_) && !gtk_window_has_toplevel_focus(GTK_WINDOW(window_));
    if (waiting && holdsFocus()) return G_SOURCE_CONTINUE;
    focusWatch_ = 0;
    if (waiting && events_) events_->panelDidResignKey();
    return G_SOURCE_REMOVE;
  }
  bool holdsFocus() const {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return false;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gdk));
    const Window own = GDK_WINDOW_XID(gdk);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == own) return true;
    if (focus == None || focus == PointerRoot) return false;
    // The toolkit keeps the focus on a child of its toplevel.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdk));
    const Status read = XQueryTree(display, focus, &root, &parent, &children, &count);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdk));
    if (children) XFree(children);
    return read != 0 && parent == own;
  }

  static std::string commandFor(guint key) {
    switch (key) {
      case GDK_KEY_Return:
      case GDK_KEY_KP_Enter: return "insertNewline:";
      case GDK_KEY_Tab:
      case GDK_KEY_ISO_Left_Tab: return "insertTab:";
      case GDK_KEY_Escape: return "cancelOperation:";
      case GDK_KEY_Up: return "moveUp:";
      case GDK_KEY_Down: return "moveDown:";
      default: return "";
    }
  }

  void connect() {
    g_signal_connect(buffer_, "changed", G_CALLBACK(+[](GtkTextBuffer*, gpointer self) {
                       auto* panel = static_cast<GtkPanel*>(self);
                       panel->updatePlaceholder();
                       if (panel->events_ && !panel->quiet_) panel->events_->textDidChange();
                     }),
                     this);
    g_signal_connect(text_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
                       auto* panel = static_cast<GtkPanel*>(self);
                       const std::string command = commandFor(event->keyval);
                       if (command.empty() || command == "moveUp:" || command == "moveDown:" || !panel->events_) return FALSE;
                       return panel->events_->messageCommand(command, (event->state & GDK_SHIFT_MASK) != 0);
                     }),
                     this);
    g_signal_connect(filter_, "changed", G_CALLBACK(+[](GtkEditable*, gpointer self) {
                       auto* panel = static_cast<GtkPanel*>(self);
                       if (panel->events_ && !panel->quiet_) panel->events_->filterDidChange();
                     }),
                     this);
    g_signal_connect(filter_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer self) -> gboolean {
                       auto* panel = static_cast<GtkPanel*>(self);
                       const std::string command = commandFor(event->keyval);
                       if (command.empty() || !panel->events_) return FALSE;
                       return panel->events_->filterCommand(command);
                     }),
                     this);
    g_signal_connect(list_, "row-activated", G_CALLBACK(+[](GtkListBox*, GtkListBoxRow* row, gpointer self) {
                       auto* panel = static_cast<GtkPanel*>(self);
                       if (panel->events_) panel->events_->rowClicked(gtk_list_box_row_get_index(row));
                     }),
                     this);
    g_signal_connect(send_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       auto* panel = static_cast<GtkPanel*>(self);
                       if (panel->events_) panel->events_->sendClicked();
                     }),
                     this);
    gtk_widget_add_events(chip_, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(chip_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer self) -> gboolean {
                       auto* panel = static_cast<GtkPanel*>(self);
                       if (event->button == 1 && panel->events_) panel->events_->chipPressed();
                       return TRUE;
                     }),
                     this);
  }

  GtkWidget* window_;
  GtkWidget* text_;
  GtkTextBuffer* buffer_;
  GtkWidget* placeholder_;
  GtkWidget* scroll_;
  GtkWidget* send_;
  GtkWidget* sendArrow_;
  GtkWidget* chip_;
  std::unique_ptr<Icon> chipIcon_;
  GtkWidget* chipName_;
  GtkWidget* tag_;
  GtkWidget* tagIcon_;
  GtkWidget* tagName_;
  GtkWidget* error_;
  GtkWidget* picker_;
  GtkWidget* filter_;
  GtkWidget* list_;
  GtkWidget* tableScroll_;
  GtkWidget* logo_;
  QuickStartPanelEvents* events_ = nullptr;
  Rect frame_{0, 0, 640, 100};
  // The root position last asked for, and whether the window has stood there since.
  int askedX_ = 0;
  int askedY_ = 0;
  bool placed_ = false;
  guint focusWatch_ = 0;
  // Set while the controller itself changes a text, which it does not report back.
  bool quiet_ = false;
};

// ---------------------------------------------------------------------------------------
// Overlays.

// The points along a rounded rectangle's outline, clockwise from the top edge's left end,
// in cairo (top-left) coordinates.
std::vector<std::pair<double, double>> outline(double x, double y, double w, double h, double r) {
  std::vector<std::pair<double, double>> points;
  auto arc = [&](double cx, double cy, double from, double to) {
    for (int i = 0; i <= 8; ++i) {
      const double a = from + (to - from) * i / 8;
      points.emplace_back(cx + r * std::cos(a), cy + r * std::sin(a));
    }
  };
  arc(x + w - r, y + r, -M_PI / 2, 0);
  arc(x + w - r, y + h - r, 0, M_PI / 2);
  arc(x + r, y + h - r, M_PI / 2, M_PI);
  arc(x + r, y + r, M_PI, 3 * M_PI / 2);
  points.push_back(points.front());
  return points;
}

class GtkOverlay final : public PickOverlayWindow {
 public:
  GtkOverlay(Rect frame, double scale, const std::optional<std::string>& mark) : frame_(frame), scale_(scale) {
    window_ = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_title(GTK_WINDOW(window_), "Velm Pick");
    gtk_widget_set_app_paintable(window_, TRUE);
    alpha_ = gdk_screen_is_composited(gtk_widget_get_screen(window_)) && hasAlphaVisual(window_);
    int x = 0, y = 0;
    toRoot(frame, x, y);
    gtk_window_move(GTK_WINDOW(window_), x, y);
    gtk_window_set_default_size(GTK_WINDOW(window_), int(frame.width), int(frame.height));
    gtk_widget_set_size_request(window_, int(frame.width), int(frame.height));
    gtk_widget_add_events(window_, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                       GDK_BUTTON_RELEASE_MASK | GDK_KEY_PRESS_MASK);
    gtk_widget_set_can_focus(window_, TRUE);
    if (mark) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_scale(mark->c_str(), 28, 28, TRUE, nullptr)) {
        mark_ = tinted(pixbuf, 1, 1, 1, 1);
        g_object_unref(pixbuf);
      }
    }
    g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                       static_cast<GtkOverlay*>(self)->draw(cr);
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer self) -> gboolean {
                       auto* o = static_cast<GtkOverlay*>(self);
                       if (!o->events_) return TRUE;
                       if (e->state & GDK_BUTTON1_MASK) {
                         o->events_->mouseDragged();
                       } else {
                         o->events_->mouseMoved();
                       }
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                       auto* o = static_cast<GtkOverlay*>(self);
                       if (!o->events_ || e->type != GDK_BUTTON_PRESS) return TRUE;
                       if (e->button == 1) o->events_->leftMouseDown();
                       if (e->button == 3) o->events_->rightMouseDown();
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "button-release-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer self) -> gboolean {
                       auto* o = static_cast<GtkOverlay*>(self);
                       if (o->events_ && e->button == 1) o->events_->leftMouseUp();
                       return TRUE;
                     }),
                     this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer self) -> gboolean {
                       auto* o = static_cast<GtkOverlay*>(self);
                       if (o->events_) o->events_->keyDown(e->keyval == GDK_KEY_Escape);
                       return TRUE;
                     }),
                     this);
  }

  ~GtkOverlay() override {
    ungrab();
    if (tick_) gtk_widget_remove_tick_callback(window_, tick_);
    gtk_widget_destroy(window_);
    if (mark_) cairo_surface_destroy(mark_);
  }

  void setContent(std::function<OverlayFrame()> frame, std::function<bool()> animating,
                  OverlayEvents* events) override {
    content_ = std::move(frame);
    animating_ = std::move(animating);
    events_ = events;
  }

  void setNeedsDisplay() override {
    // The shape follows the content before the draw: a window cut to nothing gets no
    // expose events to draw in.
    if (!alpha_ && content_) reshape(content_());
    gtk_widget_queue_draw(window_);
    if (!tick_ && animating_ && animating_()) {
      tick_ = gtk_widget_add_tick_callback(window_, +[](GtkWidget* w, GdkFrameClock*, gpointer self) -> gboolean {
                                             auto* o = static_cast<GtkOverlay*>(self);
                                             if (!o->alpha_ && o->content_) o->reshape(o->content_());
                                             gtk_widget_queue_draw(w);
                                             if (o->animating_ && o->animating_()) return G_SOURCE_CONTINUE;
                                             o->tick_ = 0;
                                             return G_SOURCE_REMOVE;
                                           },
                                           this, nullptr);
    }
  }

  void orderFront() override {
    gtk_widget_realize(window_);
    if (!alpha_) reshape(content_ ? content_() : OverlayFrame{});
    gtk_widget_show(window_);
    spin([&] { return gtk_widget_get_mapped(window_) != 0; }, 500);
    if (GdkWindow* gdk = gtk_widget_get_window(window_)) gdk_window_raise(gdk);
  }

  void makeKey() override {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk || !gdk_window_is_viewable(gdk)) return;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    // owner_events: our other overlays still get their own pointer events.
    if (gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_ALL, TRUE, nullptr, nullptr, nullptr, nullptr) ==
        GDK_GRAB_SUCCESS) {
      grabbed_ = true;
    }
    gtk_widget_grab_focus(window_);
  }

  void orderOut() override {
    ungrab();
    gtk_widget_hide(window_);
  }

  void ignoreMouseEvents() override {
    ungrab();
    if (GdkWindow* gdk = gtk_widget_get_window(window_)) {
      cairo_region_t* empty = cairo_region_create();
      gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
      cairo_region_destroy(empty);
    }
  }

  // X11 has no window levels for override-redirect windows: the overlay stays where it
  // is in the stack and stops taking the pointer instead.
  void lowerToFloating() override {}

  Rect frame() const override { return frame_; }

 private:
  void ungrab() {
    if (!grabbed_) return;
    gdk_seat_ungrab(gdk_display_get_default_seat(gdk_display_get_default()));
    grabbed_ = false;
  }

  // Without a compositor nothing below can show through a clear pixel, so the window is
  // cut to what it draws (outline, caption, badge) and the dimming is left out; the pointer
  // grab still brings every event here.
  void reshape(const OverlayFrame& f) {
    GdkWindow* gdk = gtk_widget_get_window(window_);
    if (!gdk) return;
    const double H = frame_.height;
    cairo_region_t* region = cairo_region_create();
    auto add = [&](double x, double y, double w, double h) {
      const cairo_rectangle_int_t r{int(std::floor(x)), int(std::floor(y)), int(std::ceil(w)) + 1, int(std::ceil(h)) + 1};
      cairo_region_union_rectangle(region, &r);
    };
    auto ring = [&](const Rect& r) {
      const double top = H - r.y - r.height;
      add(r.x - 2, top - 2, r.width + 4, 4);
      add(r.x - 2, top + r.height - 2, r.width + 4, 4);
      add(r.x - 2, top - 2, 4, r.height + 4);
      add(r.x + r.width - 2, top - 2, 4, r.height + 4);
    };
    if (f.box) ring(f.box->rect);
    if (f.sweep) ring(f.sweep->rect);
    if (f.caption) add(f.caption->x, H - f.caption->y - f.caption->height, f.caption->width, f.caption->height);
    if (f.badge) add(f.badge->x - 1, H - f.badge->y - 1, 24, 24);
    gdk_window_shape_combine_region(gdk, region, 0, 0);
    cairo_region_destroy(region);
  }

  void draw(cairo_t* cr) {
    const OverlayFrame f = content_ ? content_() : OverlayFrame{};
    const double H = frame_.height;
    auto flipY = [&](const Rect& r) { return H - r.y - r.height; };
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);

    // Dimming with its hole, filled even-odd.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_rectangle(cr, 0, 0, frame_.width, H);
    if (f.hole) roundedPath(cr, f.hole->rect.x, flipY(f.hole->rect), f.hole->rect.width, f.hole->rect.height, f.hole->radius);
    const double dimAlpha = f.dimColor.alpha * f.dimOpacity;
    if (alpha_) {
      cairo_set_source_rgba(cr, f.dimColor.red, f.dimColor.green, f.dimColor.blue, dimAlpha);
      cairo_fill(cr);
    } else {
      cairo_new_path(cr);
    }
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);

    if (f.box) {
      const Rect& r = f.box->rect;
      roundedPath(cr, r.x, flipY(r), r.width, r.height, f.box->radius);
      cairo_set_source_rgba(cr, f.boxFill.red, f.boxFill.green, f.boxFill.blue, f.boxFill.alpha);
      cairo_fill_preserve(cr);
      cairo_set_source_rgba(cr, f.boxStroke.red, f.boxStroke.green, f.boxStroke.blue, f.boxStroke.alpha);
      cairo_set_line_width(cr, f.boxLineWidth);
      cairo_stroke(cr);
    }
    if (f.sweep && f.sweepEnd > f.sweepStart) {
      const Rect& r = f.sweep->rect;
      const auto points = outline(r.x, flipY(r), r.width, r.height, f.sweep->radius);
      std::vector<double> length{0};
      for (size_t i = 1; i < points.size(); ++i) {
        length.push_back(length.back() + std::hypot(points[i].first - points[i - 1].first,
                                                    points[i].second - points[i - 1].second));
      }
      const double from = f.sweepStart * length.back();
      const double to = f.sweepEnd * length.back();
      bool started = false;
      for (size_t i = 1; i < points.size(); ++i) {
        if (length[i] < from || length[i - 1] > to) continue;
        auto at = [&](double d) {
          const double span = length[i] - length[i - 1];
          const double t = span > 0 ? std::clamp((d - length[i - 1]) / span, 0.0, 1.0) : 0;
          return std::pair{points[i - 1].first + (points[i].first - points[i - 1].first) * t,
                           points[i - 1].second + (points[i].second - points[i - 1].second) * t};
        };
        const auto a = at(std::max(from, length[i - 1]));
        const auto b = at(std::min(to, length[i]));
        if (!started) cairo_move_to(cr, a.first, a.second);
        started = true;
        cairo_line_to(cr, b.first, b.second);
      }
      cairo_set_source_rgba(cr, 1, 1, 1, 0.95);
      cairo_set_line_width(cr, 2.5);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_stroke(cr);
    }
    if (f.caption) {
      const Rect& r = *f.caption;
      roundedPath(cr, r.x, flipY(r), r.width, r.height, 6);
      cairo_set_source_rgba(cr, 0, 0, 0, 0.78);
      cairo_fill(cr);
      PangoLayout* layout = pango_cairo_create_layout(cr);
      PangoFontDescription* font = pango_font_description_from_string("Sans Medium 12px");
      pango_layout_set_font_description(layout, font);
      pango_layout_set_text(layout, f.captionText.c_str(), -1);
      pango_layout_set_width(layout, int((r.width - 16) * PANGO_SCALE));
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
      cairo_move_to(cr, r.x + 8, flipY(r) + 3);
      cairo_set_source_rgb(cr, 1, 1, 1);
      pango_cairo_show_layout(cr, layout);
      pango_font_description_free(font);
      g_object_unref(layout);
    }
    if (f.badge) {
      const double x = f.badge->x;
      const double y = H - f.badge->y;  // the badge's top-left corner
      roundedPath(cr, x, y, 22, 22, 6);
      cairo_set_source_rgba(cr, 0, 0, 0, 0.88);
      cairo_fill_preserve(cr);
      cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      if (mark_) {
        const double w = cairo_image_surface_get_width(mark_);
        const double h = cairo_image_surface_get_height(mark_);
        const double fit = std::min(14 / w, 14 / h);
        cairo_save(cr);
        cairo_translate(cr, x + 4 + (14 - w * fit) / 2, y + 4 + (14 - h * fit) / 2);
        cairo_scale(cr, fit, fit);
        cairo_set_source_surface(cr, mark_, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
      }
    }
    (void)scale_;
  }

  GtkWidget* window_;
  Rect frame_;
  double scale_;
  bool alpha_ = false;
  bool grabbed_ = false;
  guint tick_ = 0;
  cairo_surface_t* mark_ = nullptr;
  std::function<OverlayFrame()> content_;
  std::function<bool()> animating_;
  OverlayEvents* events_ = nullptr;
};

class GtkOverlays final : public PickOverlayWindows {
 public:
  std::unique_ptr<PickOverlayWindow> create(Rect frame, double scale,
                                            const std::optional<std::string>& mark) override {
    return std::make_unique<GtkOverlay>(frame, scale, mark);
  }
};

class GtkWorkspace final : public PanelWorkspace {
 public:
  explicit GtkWorkspace(const PermissionProbes& probes) : probes_(probes) {}

  std::vector<PanelScreen> screens() const override {
    std::vector<PanelScreen> out;
    for (GdkMonitor* monitor : monitors()) {
      GdkRectangle geometry, workarea;
      gdk_monitor_get_geometry(monitor, &geometry);
      gdk_monitor_get_workarea(monitor, &workarea);
      out.push_back({fromRoot(geometry), fromRoot(workarea), double(gdk_monitor_get_scale_factor(monitor))});
    }
    return out;
  }
  Point mouseLocation() const override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // The pointer's point is the pixel's top-left corner; in bottom-left terms, its top.
    return {double(x), primaryBottom() - y};
  }
  bool reduceMotion() const override {
    gboolean animations = TRUE;
    g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &animations, nullptr);
    return !animations;
  }
  void beep() override { gdk_display_beep(gdk_display_get_default()); }
  bool accessibilityTrusted() const override { return probes_.trustedAccessibilityClient(); }

 private:
  const PermissionProbes& probes_;
};

}  // namespace

bool gtkReady() { return gtk_init_check(nullptr, nullptr); }

std::unique_ptr<QuickStartPanel> makeGtkQuickStartPanel() { return std::make_unique<GtkPanel>(); }
std::unique_ptr<PickOverlayWindows> makeGtkPickOverlayWindows() { return std::make_unique<GtkOverlays>(); }
std::unique_ptr<PanelWorkspace> makeGtkPanelWorkspace(const PermissionProbes& probes) {
  return std::make_unique<GtkWorkspace>(probes);
}

Size measureCaption(const std::string& text) {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* font = pango_font_description_from_string("Sans Medium 12px");
  pango_layout_set_font_description(layout, font);
  pango_layout_set_text(layout, text.c_str(), -1);
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout, &width, &height);
  pango_font_description_free(font);
  g_object_unref(layout);
  g_object_unref(context);
  return {double(width), double(height)};
}

}  // namespace velm::platform
