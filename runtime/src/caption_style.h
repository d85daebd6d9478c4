// How a Label's or TransLabel's caption is set: its font and alignment, as the template stores
// them, in the painter's terms.
#pragma once

#include "platform/painter.h"
#include "runtime/form_data.h"

namespace runtime {

struct CaptionStyle {
  platform::Font font;  // no face: the default GUI font
  platform::HAlign h_align = platform::HAlign::Left;
  platform::VAlign v_align = platform::VAlign::Top;
  bool wrap = false;
};

inline CaptionStyle caption_style(const UnitTemplate& unit) {
  CaptionStyle style;
  if (const auto& f = unit.font)
    style.font = {f->face, f->height, f->weight, f->italic, f->underline};
  style.h_align = unit.h_align == 1   ? platform::HAlign::Centre
                  : unit.h_align == 2 ? platform::HAlign::Right
                                      : platform::HAlign::Left;
  style.v_align = unit.v_align == 1   ? platform::VAlign::Centre
                  : unit.v_align == 2 ? platform::VAlign::Bottom
                                      : platform::VAlign::Top;
  style.wrap = unit.word_wrap;
  return style;
}

}  // namespace runtime
