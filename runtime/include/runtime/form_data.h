// Window templates: the form data of the program's windows, their units and menu items.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/object_ids.h"

namespace runtime {

enum class UnitType { Window, Menu, PicBox, Label, HtmlViewer, SuperBtn, TransLabel };

// 0x00BBGGRR; kSystemColour stands for the system's default colour.
using ColourValue = std::uint32_t;
inline constexpr ColourValue kSystemColour = 0xFF000000;

struct FontSpec {
  std::string face;
  int height = 0;  // character height in pixels
  int weight = 400;
  bool italic = false;
  bool underline = false;
};

struct RectSpec {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

inline constexpr int kCursorDefault = 0;
inline constexpr int kCursorHand = 32649;

struct UnitTemplate {
  std::string name;
  UnitType type = UnitType::Label;
  ObjectId id = 0;
  RectSpec rect;
  bool visible = true;
  bool disabled = false;
  bool tab_stop = false;
  int cursor = kCursorDefault;

  // Label, TransLabel, SuperBtn.
  std::string caption;
  std::optional<FontSpec> font;
  ColourValue text_colour = 0;
  ColourValue back_colour = kSystemColour;
  int effect = 0;
  int h_align = 0;
  int v_align = 0;
  bool word_wrap = false;
  int border_style = 0;
  int gradient_mode = 0;
  ColourValue gradient[3] = {kSystemColour, kSystemColour, kSystemColour};

  // PicBox.
  std::string picture;   // resource name; empty: none
  int display_mode = 0;  // 0 natural size at the top left, 1 stretched
  int animate = 0;

  // SuperBtn.
  std::string tooltip;
  ColourValue fg_out = 0, fg_in = 0, fg_focus = 0;
  ColourValue bk_out = 0, bk_in = 0, bk_focus = 0;
  int button_style = 0;
  bool draw_border = false;
  bool draw_focus = false;
  bool default_colour = false;
  bool standard_sound = false;

  // HtmlViewer.
  int font_size = 2;
  bool offline = false;
  bool silent = false;
  std::string url;

  // Menu item.
  int level = 0;
  bool checked = false;
  std::string hot_key;

  // Event index -> handler name.
  std::map<int, std::string> bindings;
};

struct WindowTemplate {
  std::string name;
  ObjectId id = 0;
  ObjectId unit_id = 0;
  RectSpec rect;  // outer
  bool visible = false;
  bool disabled = false;
  int cursor = kCursorDefault;
  std::string title;
  int border_style = 0;  // 0 none, 2 fixed frame with caption
  int position = 0;      // 1 centred at creation
  bool control_box = true;
  bool max_button = false;
  bool min_button = false;
  bool movable = true;
  bool show_in_taskbar = true;
  bool top_most = false;
  int shape = 0;  // 2 rounded rectangle
  ColourValue back_colour = kSystemColour;
  bool esc_closes = false;
  bool drag_anywhere = false;
  std::string icon;   // resource name; empty: the application icon
  std::string music;  // resource name; empty: none
  int play_mode = 0;
  std::map<int, std::string> bindings;
  // Controls and menu items in template order.
  std::vector<UnitTemplate> units;

  const UnitTemplate* find_unit(ObjectId unit) const;
  // Position of a menu item among the window's menu items, -1 when it is none.
  int menu_position(ObjectId item) const;
  std::vector<const UnitTemplate*> menu_items() const;
};

// Any fault in the form data: unreadable text, an unknown type, key or handler name, a
// duplicated id.
class FormDataError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads one window's form data (a key file: the window's group first, then one group per
// unit or menu item in template order). `known_handler` tells whether the program has a
// handler of that name.
WindowTemplate parse_window_template(std::string_view text,
                                     const std::function<bool(std::string_view)>& known_handler);

}  // namespace runtime
