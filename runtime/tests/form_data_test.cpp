/*
 * Checks the form parser from three sides: a small form held in the source, damaged copies of it,
 * and the form files of the program itself. The parser gets the form text and a predicate that
 * says whether a handler name exists, and reports any refusal by throwing FormDataError. The
 * damaged copies are made by text replacement in the small form, so a change to that form can
 * affect several tests at once.
 */
#include "runtime/form_data.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

using runtime::FormDataError;
using runtime::parse_window_template;
using runtime::UnitType;

// Accepts every handler name, so that a test about the format cannot fail because of a binding.
bool any_handler(std::string_view) { return true; }

// A file that cannot be opened yields an empty string, which the parser rejects, so a wrong
// directory shows up as a thrown FormDataError.
std::string read_form(const std::string& name) {
  std::ifstream in(std::string(TAVRIN_FORMS_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The groups are the window, a label and two menu entries, in that order; the tests below index
// the units by it. The caption writes its leading blanks as \s.
constexpr const char* kSmallWindow =
    "[W]\ntype=window\nid=0x52000001\nunit=0x06000002\nrect=1,2,30,40\non.Created=Start\n"
    "[L]\ntype=Label\nid=0x16000003\nrect=0,0,10,10\ncaption=\\s\\sindented\n"
    "TextColor=1,2,3\nGradientColor2=system\nfont=宋体,12,400,underline\non.RButtonDown=Menu\n"
    "[M]\ntype=menu\nid=0x26000004\nlevel=0\n"
    "[M.a]\ntype=menu\nid=0x26000005\nlevel=1\ncaption=甲\non.MenuSelected=Start\n";

TEST(FormData, ReadsAWindowWithItsUnitsInOrder) {
  auto w = parse_window_template(kSmallWindow, any_handler);
  EXPECT_EQ(w.name, "W");
  EXPECT_EQ(w.id, 0x52000001u);
  EXPECT_EQ(w.rect.width, 30);
  EXPECT_EQ(w.bindings.at(0), "Start");
  ASSERT_EQ(w.units.size(), 3u);
  const auto& label = w.units[0];
  EXPECT_EQ(label.caption, "  indented");  // leading blanks survive
  // The first number lands in the lowest byte: 1 + (2 << 8) + (3 << 16) is 0x030201.
  EXPECT_EQ(label.text_colour, 0x030201u);
  EXPECT_EQ(label.gradient[1], runtime::kSystemColour);
  ASSERT_TRUE(label.font);
  EXPECT_TRUE(label.font->underline);
  // Event numbers can be negative, so bindings are looked up by key and not by position.
  EXPECT_EQ(label.bindings.at(-4), "Menu");
  // Positions count menu entries alone: M is 0 and M.a is 1, although M.a is the third unit. An id
  // that is not a menu gives -1.
  EXPECT_EQ(w.menu_position(0x26000005), 1);
  EXPECT_EQ(w.menu_position(0x16000003), -1);
  EXPECT_EQ(w.units[2].bindings.at(0), "Start");
}

TEST(FormData, RejectsInconsistentData) {
  const std::string base = kSmallWindow;
  struct Case {
    const char* what;
    std::string text;
  };
  // Changes the first match only. If the text is not in the form, find returns npos and
  // std::string::replace throws, so a stale case cannot pass unnoticed.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string s = base;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const Case cases[] = {
      {"not a key file", "this is = not [ a form"},
      {"empty", ""},
      {"unit type unknown", replace("type=Label", "type=Button")},
      {"first group not a window", replace("type=window", "type=Label")},
      {"key unknown", replace("caption=", "capton=")},
      {"event unknown", replace("on.RButtonDown", "on.Wiggle")},
      {"id of the wrong kind", replace("id=0x16000003", "id=0x26000003")},
      {"duplicated id", replace("id=0x26000005", "id=0x26000004")},
      {"bad number", replace("rect=0,0,10,10", "rect=0,0,ten,10")},
      {"a second minus sign", replace("rect=0,0,10,10", "rect=0,0,10,--10")},
      {"a second minus sign before the smallest 64-bit number",
       replace("rect=0,0,10,10", "rect=0,0,10,--9223372036854775808")},
      {"a minus sign after 0x", replace("id=0x16000003", "id=-0x-16000003")},
      {"short rectangle", replace("rect=0,0,10,10", "rect=0,0,10")},
      {"colour out of range", replace("TextColor=1,2,3", "TextColor=1,2,300")},
      {"font without height", replace("font=宋体,12,400,underline", "font=宋体")},
      {"missing id", replace("id=0x16000003\n", "")},
  };
  // The cases share one assertion, so the description is streamed in to tell which of them failed.
  for (const auto& c : cases)
    EXPECT_THROW(parse_window_template(c.text, any_handler), FormDataError) << c.what;
}

TEST(FormData, AHandlerTheProgramDoesNotHaveIsAFault) {
  // The small form also binds Menu, on the label, and that is the name this predicate refuses.
  auto only_start = [](std::string_view name) { return name == "Start"; };
  EXPECT_THROW(parse_window_template(kSmallWindow, only_start), FormDataError);
}

TEST(FormData, TheProgramsWindowsRead) {
  auto main = parse_window_template(read_form("main_window.form"), any_handler);
  EXPECT_EQ(main.id, 0x52010001u);
  EXPECT_EQ(main.position, 1);
  EXPECT_TRUE(main.esc_closes);
  EXPECT_TRUE(main.drag_anywhere);
  // Template order is stacking order: the cover on top, the browser at the bottom.
  ASSERT_FALSE(main.units.empty());
  EXPECT_EQ(main.units.front().name, "标签3");
  EXPECT_EQ(main.units.back().type, UnitType::HtmlViewer);
  EXPECT_EQ(main.units.back().bindings.at(4), "HideCoverLabel");
  EXPECT_EQ(main.menu_items().size(), 4u);
  EXPECT_EQ(main.menu_position(0x26010059), 3);

  auto splash = parse_window_template(read_form("splash_window.form"), any_handler);
  EXPECT_EQ(splash.rect.width, 250);
  EXPECT_EQ(splash.shape, 2);
  EXPECT_TRUE(splash.top_most);
  EXPECT_FALSE(splash.show_in_taskbar);
  EXPECT_EQ(splash.bindings.at(0), "ShowSplash");
}

}  // namespace
