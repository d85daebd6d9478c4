// Reads window templates from their key-file text.
//
// One file per window: its first group is the window itself, every later group a control or a
// menu item, in template order. Every key is checked against the keys its unit type knows, so
// a misspelt key is a fault of the data rather than a silently missing property.
#include "runtime/form_data.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <set>
#include <span>

namespace runtime {

// Searches the controls and menu items, not the window's own unit_id. The pointer leads into
// units, so it is valid only while this template lives and units is not changed. Null when there
// is no such id.
const UnitTemplate* WindowTemplate::find_unit(ObjectId unit) const {
  for (const auto& u : units)
    if (u.id == unit) return &u;
  return nullptr;
}

// Sub-items are included, in template order, so an item's index here equals its menu_position. The
// pointers lead into units and last no longer than its elements.
std::vector<const UnitTemplate*> WindowTemplate::menu_items() const {
  std::vector<const UnitTemplate*> items;
  for (const auto& u : units)
    if (u.type == UnitType::Menu) items.push_back(&u);
  return items;
}

// Only menu items are counted: with units Label, Menu A, PicBox, Menu B, the position of B is 1. A
// control's id gives -1, because controls are passed over before the ids are compared.
int WindowTemplate::menu_position(ObjectId item) const {
  int position = 0;
  for (const auto& u : units) {
    if (u.type != UnitType::Menu) continue;
    if (u.id == item) return position;
    ++position;
  }
  return -1;
}

namespace {

// These deleters hand GLib's memory back to GLib's own functions, also when fail throws halfway
// through a read.
struct KeyFileDeleter {
  void operator()(GKeyFile* f) const { g_key_file_free(f); }
};
// Frees the strings as well as the array that holds them.
struct StrvDeleter {
  void operator()(gchar** v) const { g_strfreev(v); }
};
struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};

// Every fault found within a group goes through here, so the message starts with the group's name.
[[noreturn]] void fail(const std::string& group, const std::string& what) {
  throw FormDataError("[" + group + "] " + what);
}

// Reads a whole number, decimal or hexadecimal with 0x, with an optional minus sign. Values up to
// 0xFFFFFFFF are accepted so that ids and other 32-bit patterns fit into an int.
int to_int(const std::string& group, const std::string& key, std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  int base = 10;
  // from_chars does not know the 0x prefix, so it is removed and the base passed instead.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  // from_chars reads a minus sign of its own: one after ours ("--5") is not a number, and
  // negating the LLONG_MIN it may give would overflow.
  if (text.starts_with('-')) fail(group, key + ": not a number");
  long long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The empty test catches "", "-" and "0x". The end test catches trailing characters: "12px"
  // would otherwise be read as 12.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 0xFFFFFFFFLL)
    fail(group, key + ": not a number");
  if (negative) value = -value;
  // Keeps the low 32 bits: 0xFFFFFFFF becomes -1, and a cast to ObjectId gives the same bits back.
  return static_cast<int>(static_cast<std::int64_t>(value));
}

// Trims spaces around each part but keeps empty parts: "a, ,b" gives three, and an empty text
// gives one. The callers can therefore check the number of parts exactly.
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    auto pos = text.find(sep, start);
    std::string part(text.substr(start, pos == std::string_view::npos ? pos : pos - start));
    auto first = part.find_first_not_of(' ');
    auto last = part.find_last_not_of(' ');
    parts.push_back(first == std::string::npos ? "" : part.substr(first, last - first + 1));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return parts;
}

bool to_bool(const std::string& group, const std::string& key, const std::string& text) {
  if (text == "true" || text == "1") return true;
  if (text == "false" || text == "0") return false;
  fail(group, key + ": not a boolean");
}

// Turns R,G,B into 0x00BBGGRR: "255,128,0" gives 0xFF, then 0x80 shifted by 8, together
// 0x000080FF. The top byte stays zero, so no such colour can equal kSystemColour.
ColourValue to_colour(const std::string& group, const std::string& key, const std::string& text) {
  if (text == "system") return kSystemColour;
  auto parts = split(text, ',');
  if (parts.size() != 3) fail(group, key + ": a colour is R,G,B or system");
  ColourValue c = 0;
  for (int i = 0; i < 3; ++i) {
    int v = to_int(group, key, parts[i]);
    // A larger value would spill into the next channel's byte, and a negative one would set all
    // the bits above it.
    if (v < 0 || v > 255) fail(group, key + ": colour channel out of range");
    c |= static_cast<ColourValue>(v) << (8 * i);
  }
  return c;
}

// Takes exactly four numbers. Their signs and sizes are not checked here.
RectSpec to_rect(const std::string& group, const std::string& key, const std::string& text) {
  auto parts = split(text, ',');
  if (parts.size() != 4) fail(group, key + ": a rectangle is left,top,width,height");
  return {to_int(group, key, parts[0]), to_int(group, key, parts[1]), to_int(group, key, parts[2]),
          to_int(group, key, parts[3])};
}

// The face, height and weight are required; flags may follow in any order, as in
// "Sans,16,700,underline". The face may hold spaces inside but no comma, since the text is split
// there first.
FontSpec to_font(const std::string& group, const std::string& key, const std::string& text) {
  auto parts = split(text, ',');
  if (parts.size() < 3 || parts[0].empty()) fail(group, key + ": a font is face,height,weight");
  FontSpec f;
  f.face = parts[0];
  f.height = to_int(group, key, parts[1]);
  f.weight = to_int(group, key, parts[2]);
  for (std::size_t i = 3; i < parts.size(); ++i) {
    if (parts[i] == "italic")
      f.italic = true;
    else if (parts[i] == "underline")
      f.underline = true;
    else
      fail(group, key + ": unknown font flag " + parts[i]);
  }
  return f;
}

// Names are matched exactly, case included. An unknown name is left to the caller, which knows the
// group to report.
std::optional<UnitType> unit_type(std::string_view name) {
  static const std::pair<std::string_view, UnitType> kTypes[] = {
      {"window", UnitType::Window},         {"menu", UnitType::Menu},
      {"PicBox", UnitType::PicBox},         {"Label", UnitType::Label},
      {"HtmlViewer", UnitType::HtmlViewer}, {"SuperBtn", UnitType::SuperBtn},
      {"TransLabel", UnitType::TransLabel}};
  for (auto& [n, t] : kTypes)
    if (n == name) return t;
  return std::nullopt;
}

// An index has meaning only together with the unit type: 4 is Resized for a window but 载入完毕 for an
// HtmlViewer. The numbers must agree with those in runtime::event.
std::optional<int> event_index(UnitType type, std::string_view name) {
  struct Ev {
    std::string_view name;
    int index;
  };
  static const Ev kWindow[] = {{"Created", 0},     {"QueryClose", 1}, {"Destroying", 2},
                               {"Moved", 3},       {"Resized", 4},    {"Activated", 5},
                               {"Deactivated", 6}, {"Idle", 7},       {"FirstActivation", 8},
                               {"TrayIcon", 9},    {"Shown", 10},     {"Hidden", 11}};
  static const Ev kUnit[] = {{"LButtonDown", -1}, {"LButtonUp", -2}, {"DoubleClick", -3},
                             {"RButtonDown", -4}, {"RButtonUp", -5}, {"MouseMove", -6},
                             {"FocusGained", -7}, {"FocusLost", -8}, {"KeyDown", -9},
                             {"KeyUp", -10},      {"Char", -11},     {"Wheel", -12}};
  auto find = [&](std::span<const Ev> table) -> std::optional<int> {
    for (auto& e : table)
      if (e.name == name) return e.index;
    return std::nullopt;
  };
  // Windows and menu items return before the control table is searched, so "LButtonDown" is an
  // unknown event for both.
  if (type == UnitType::Window) return find(kWindow);
  if (type == UnitType::Menu) return name == "MenuSelected" ? std::optional<int>(0) : std::nullopt;
  if (auto i = find(kUnit)) return i;
  if (type == UnitType::SuperBtn && name == "被单击") return 0;
  if (type == UnitType::HtmlViewer) {
    if (name == "即将跳转") return 0;
    if (name == "载入完毕") return 4;
  }
  return std::nullopt;
}

// Reads one group's keys. Every key must be consumed exactly by one of the readers below.
class Group {
 public:
  // Notes all keys of the group as pending. The file is borrowed, not owned, and must outlive this
  // object.
  Group(GKeyFile* file, std::string name) : file_(file), name_(std::move(name)) {
    gsize n = 0;
    std::unique_ptr<gchar*, StrvDeleter> keys(
        g_key_file_get_keys(file_, name_.c_str(), &n, nullptr));
    for (gsize i = 0; i < n; ++i) pending_.insert(keys.get()[i]);
  }

  const std::string& name() const { return name_; }

  // Returns nothing for a key that is absent or already taken. A key that is present but whose
  // value GLib cannot read is a fault, so it is never mistaken for an absent one.
  std::optional<std::string> take(const std::string& key) {
    if (!pending_.erase(key)) return std::nullopt;
    GError* error = nullptr;
    std::unique_ptr<gchar, GFreeDeleter> value(
        g_key_file_get_string(file_, name_.c_str(), key.c_str(), &error));
    if (!value) {
      std::string message = error ? error->message : "unreadable";
      // The message has been copied by now; the error must be freed before fail throws, as nothing
      // after that runs.
      g_clear_error(&error);
      fail(name_, key + ": " + message);
    }
    return std::string(value.get());
  }
  std::string required(const std::string& key) {
    auto v = take(key);
    if (!v) fail(name_, "missing " + key);
    return *v;
  }
  // Like the other typed readers, leaves out untouched when the key is absent, so the default in
  // the template struct stands.
  void integer(const std::string& key, int& out) {
    if (auto v = take(key)) out = to_int(name_, key, *v);
  }
  void boolean(const std::string& key, bool& out) {
    if (auto v = take(key)) out = to_bool(name_, key, *v);
  }
  void colour(const std::string& key, ColourValue& out) {
    if (auto v = take(key)) out = to_colour(name_, key, *v);
  }
  void text(const std::string& key, std::string& out) {
    if (auto v = take(key)) out = *v;
  }
  // Takes every "on." key, turns the event name into its index for this type and stores the
  // handler's name under it. Only the name is kept; known_handler is asked whether it exists, so a
  // wrong name fails at loading and not at the first event.
  void bindings(UnitType type, std::map<int, std::string>& out,
                const std::function<bool(std::string_view)>& known_handler) {
    // Works on a copy, because take erases from pending_ during the loop.
    std::vector<std::string> keys(pending_.begin(), pending_.end());
    for (const auto& key : keys) {
      if (!key.starts_with("on.")) continue;
      auto index = event_index(type, std::string_view(key).substr(3));
      if (!index) fail(name_, "unknown event " + key);
      // The key comes from pending_, so take either returns a value or throws; the result is never
      // empty here.
      auto handler = *take(key);
      if (!known_handler(handler)) fail(name_, "unknown handler " + handler);
      out[*index] = handler;
    }
  }
  // Settings the runtime keeps no behaviour for, accepted so that the data can state them.
  void ignore(std::initializer_list<const char*> keys) {
    // The values are not read, so even a malformed one passes. Absent keys do no harm.
    for (auto k : keys) pending_.erase(k);
  }
  // Must come after all other readers: whatever is still pending counts as unknown. Only the first
  // such key in sorted order is named.
  void finish() {
    if (!pending_.empty()) fail(name_, "unknown key " + *pending_.begin());
  }

 private:
  GKeyFile* file_;
  std::string name_;
  std::set<std::string> pending_;
};

// Reads the keys that windows, controls and menu items share. A null rect means that the group has
// no rectangle; a "rect" key there stays pending and is then refused by finish.
void read_common(Group& g, ObjectId& id, RectSpec* rect, bool& visible, bool& disabled,
                 int& cursor) {
  id = static_cast<ObjectId>(to_int(g.name(), "id", g.required("id")));
  if (rect) *rect = to_rect(g.name(), "rect", g.required("rect"));
  g.boolean("visible", visible);
  g.boolean("disabled", disabled);
  g.integer("cursor", cursor);
}

// Expects "type" to have been taken already. All control types share one set of keys, so a "url"
// in a Label's group is stored and not refused; menu items accept a much smaller set.
UnitTemplate read_unit(Group& g, UnitType type,
                       const std::function<bool(std::string_view)>& known_handler) {
  UnitTemplate u;
  u.name = g.name();
  u.type = type;
  if (type == UnitType::Menu) {
    read_common(g, u.id, nullptr, u.visible, u.disabled, u.cursor);
    // The kind is the id's top byte: 0x26000001 shifted right by 24 is 0x26. Checking it here
    // keeps the id in step with the declared type.
    if (id_kind(u.id) != IdKind::MenuItem)
      fail(g.name(), "a menu item's id has the high byte 0x26");
    g.integer("level", u.level);
    g.text("caption", u.caption);
    g.boolean("checked", u.checked);
    g.text("hotkey", u.hot_key);
  } else {
    read_common(g, u.id, &u.rect, u.visible, u.disabled, u.cursor);
    if (id_kind(u.id) != IdKind::Control) fail(g.name(), "a control's id has the high byte 0x16");
    g.boolean("tabstop", u.tab_stop);
    g.text("caption", u.caption);
    // Without the key the font stays unset, which differs from a FontSpec with default values.
    if (auto f = g.take("font")) u.font = to_font(g.name(), "font", *f);
    g.colour("TextColor", u.text_colour);
    g.colour("BackColor", u.back_colour);
    g.integer("Effect", u.effect);
    g.integer("HAlign", u.h_align);
    g.integer("VAlign", u.v_align);
    g.boolean("WordWrap", u.word_wrap);
    g.integer("BorderStyle", u.border_style);
    g.integer("GradientMode", u.gradient_mode);
    g.colour("GradientColor1", u.gradient[0]);
    g.colour("GradientColor2", u.gradient[1]);
    g.colour("GradientColor3", u.gradient[2]);
    g.text("Picture", u.picture);
    g.integer("DisplayMode", u.display_mode);
    g.integer("Animate", u.animate);
    g.text("ToolTip", u.tooltip);
    g.colour("FgColorOut", u.fg_out);
    g.colour("FgColorIn", u.fg_in);
    g.colour("FgColorFocus", u.fg_focus);
    g.colour("BkColorOut", u.bk_out);
    g.colour("BkColorIn", u.bk_in);
    g.colour("BkColorFocus", u.bk_focus);
    g.integer("BtnStyle", u.button_style);
    g.boolean("DrawBorder", u.draw_border);
    g.boolean("DrawFocus", u.draw_focus);
    g.boolean("DefaultColor", u.default_colour);
    g.boolean("StandardSound", u.standard_sound);
    g.integer("FontSize", u.font_size);
    g.boolean("Offline", u.offline);
    g.boolean("Silent", u.silent);
    g.text("url", u.url);
  }
  // The bindings have to be taken before finish, which would otherwise report each "on." key as
  // unknown.
  g.bindings(type, u.bindings, known_handler);
  g.finish();
  return u;
}

}  // namespace

// Builds the template from the first group and then adds one unit per later group. Any fault
// throws FormDataError, so the caller gets a complete template or none.
WindowTemplate parse_window_template(std::string_view text,
                                     const std::function<bool(std::string_view)>& known_handler) {
  // Declared before the groups, and so destroyed after them, because each Group keeps a plain
  // pointer to it.
  std::unique_ptr<GKeyFile, KeyFileDeleter> file(g_key_file_new());
  GError* error = nullptr;
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, &error)) {
    std::string message = error ? error->message : "unreadable";
    g_clear_error(&error);
    throw FormDataError(message);
  }
  gsize count = 0;
  // The names come in file order, which makes index 0 the window and sets the order of units. GLib
  // merges groups of the same name, so each unit needs a name of its own.
  std::unique_ptr<gchar*, StrvDeleter> groups(g_key_file_get_groups(file.get(), &count));
  if (count == 0) throw FormDataError("no window");

  WindowTemplate w;
  Group wg(file.get(), groups.get()[0]);
  // An unknown type name gives an empty optional, which also differs from Window and so fails here
  // too.
  if (unit_type(wg.required("type")) != UnitType::Window)
    fail(wg.name(), "the first group is the window");
  w.name = wg.name();
  read_common(wg, w.id, &w.rect, w.visible, w.disabled, w.cursor);
  if (id_kind(w.id) != IdKind::Window) fail(w.name, "a window's id has the high byte 0x52");
  // The window's second id, by which it is addressed as a unit of itself; its kind differs from
  // that of the window id.
  w.unit_id = static_cast<ObjectId>(to_int(w.name, "unit", wg.required("unit")));
  if (id_kind(w.unit_id) != IdKind::WindowUnit) fail(w.name, "unit: the high byte is 0x06");
  wg.text("Title", w.title);
  wg.integer("BorderStyle", w.border_style);
  wg.integer("Position", w.position);
  wg.boolean("ControlBox", w.control_box);
  wg.boolean("MaxButton", w.max_button);
  wg.boolean("MinButton", w.min_button);
  wg.boolean("Movable", w.movable);
  wg.boolean("ShowInTaskbar", w.show_in_taskbar);
  wg.boolean("TopMost", w.top_most);
  wg.integer("Shape", w.shape);
  wg.colour("BackColor", w.back_colour);
  wg.boolean("EscCloses", w.esc_closes);
  wg.boolean("DragAnywhere", w.drag_anywhere);
  wg.text("Icon", w.icon);
  wg.text("Music", w.music);
  wg.integer("PlayMode", w.play_mode);
  wg.ignore({"PictureMode", "EnterMovesFocus", "F1Help", "HelpContext", "HelpFile",
             "KeepTitleActive", "WindowClass"});
  wg.bindings(UnitType::Window, w.bindings, known_handler);
  wg.finish();

  // Ids must be unique within the window, since find_unit and menu_position stop at the first
  // match. The kind checks already keep controls, menu items and the window's unit id apart, so a
  // clash can only arise between two units of the same kind.
  std::set<ObjectId> ids{w.unit_id};
  for (gsize i = 1; i < count; ++i) {
    Group g(file.get(), groups.get()[i]);
    auto type = unit_type(g.required("type"));
    // A second window in the same file is refused in the same way as an unknown type.
    if (!type || *type == UnitType::Window) fail(g.name(), "unknown unit type");
    w.units.push_back(read_unit(g, *type, known_handler));
    // The unit is already in the list at this point, but the exception discards the whole
    // template.
    if (!ids.insert(w.units.back().id).second) fail(g.name(), "duplicated id");
  }
  return w;
}

}  // namespace runtime
