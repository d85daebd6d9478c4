// Every caption of the program's labels fits its rectangle in the font it is drawn with: laid
// out by the painter's own text layout, before the painter clips it to the rectangle.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "caption_style.h"
#include "platform/painter.h"
#include "runtime/form_data.h"

namespace {

bool any_handler(std::string_view) { return true; }

runtime::WindowTemplate read_form(const std::string& name) {
  std::ifstream in(std::string(TAVRIN_FORMS_DIR) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return runtime::parse_window_template(text.str(), any_handler);
}

TEST(CaptionFit, EveryLabelCaptionStaysInsideItsRectangle) {
  int captions = 0;
  for (const char* form : {"main_window.form", "splash_window.form", "about_window.form"}) {
    for (const auto& unit : read_form(form).units) {
      if (unit.type != runtime::UnitType::Label && unit.type != runtime::UnitType::TransLabel)
        continue;
      if (unit.caption.empty()) continue;
      ++captions;
      const platform::Rect box{0, 0, unit.rect.width, unit.rect.height};
      const auto style = runtime::caption_style(unit);
      platform::Rect e = platform::text_extent(box, unit.caption, style.font, style.h_align,
                                               style.v_align, style.wrap);
      // The white copy of Effect 1 lies one pixel further right and down.
      if (unit.effect == 1) {
        e.width += 1;
        e.height += 1;
      }
      EXPECT_TRUE(e.x >= 0 && e.y >= 0 && e.x + e.width <= box.width &&
                  e.y + e.height <= box.height)
          << form << " " << unit.name << " \"" << unit.caption << "\" covers (" << e.x << ", "
          << e.y << ", " << e.width << " x " << e.height << ") of " << box.width << " x "
          << box.height;
      EXPECT_GT(e.width, 0) << unit.name << ": nothing laid out";
    }
  }
  EXPECT_GE(captions, 11) << "the forms lost their captions";
}

}  // namespace
