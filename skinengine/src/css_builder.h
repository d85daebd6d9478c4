// Turns a parsed skin into the GTK 3 style sheets the engine installs. Pure string work, so the
// engine's GTK code stays a thin layer around it.
#pragma once

#include <string>

#include "skin_format.h"

namespace tavrin::skin {

// The skin's style sheet: @define-color tv_<name> for every colour (tv_button_face, ...), then
// rules for windows, dialogs, buttons, labels, menus, tooltips, title bars and entries.
std::string BuildSkinCss(const Skin& skin);

// The glass layer, installed above the skin: translucent gradients in `tint` on menus, dialogs
// and tooltips, rounded glossy buttons. Uses literal colours only, so it does not depend on
// the skin sheet being present.
std::string BuildGlassCss(Rgba tint, int32_t border_radius);

// The tint and radius glass uses before any skin is attached.
inline constexpr Rgba kDefaultGlassTint{0x9a, 0xa7, 0xba, 0xa0};
inline constexpr int32_t kDefaultGlassRadius = 4;

}  // namespace tavrin::skin
