/*
 * Builds two style sheets as plain text, one for a skin and one for the glass layer. The skin
 * sheet first defines a named colour for each palette entry, and its fixed rules then refer to
 * those names, while pixel sizes are filled in through $NAME$ placeholders. The glass sheet has no
 * named colours: its tints are written straight into the placeholders. Nothing here checks the
 * values or calls GTK; a mistake in a rule or a placeholder surfaces only when the sheet is
 * loaded.
 */
#include "css_builder.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace tavrin::skin {
namespace {

// Colours are written with integers only: printf's %f follows LC_NUMERIC, and a program that
// calls setlocale() in a comma-decimal locale would otherwise hand GTK "0,627" and lose the
// whole sheet.
std::string CssColour(Rgba c) {
  char text[40];
  // An opaque colour fits the short hex form; the other branch therefore deals with alpha 0 to 254
  // only.
  if (c.a == 255) {
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.r, c.g, c.b);
  } else {
    // Alpha as thousandths, rounded by adding about half the divisor: 160 gives 160127 / 255 =
    // 627, written 0.627. The %03d keeps leading zeros, without which alpha 1, or 4 thousandths,
    // would come out as 0.4 instead of 0.004.
    const int permille = (c.a * 1000 + 127) / 255;
    std::snprintf(text, sizeof text, "rgba(%d,%d,%d,%d.%03d)", c.r, c.g, c.b, permille / 1000,
                  permille % 1000);
  }
  return text;
}

std::string Px(int32_t value) { return std::to_string(value) + "px"; }

// Replaces each $NAME$ of `text` by its value.
std::string Substitute(std::string text,
                       std::initializer_list<std::pair<std::string_view, std::string>> values) {
  for (const auto& [name, value] : values) {
    // The closing $ is part of the key, so a name cannot match the beginning of a longer one.
    const std::string key = "$" + std::string(name) + "$";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
      text.replace(at, key.size(), value);
      // The search resumes behind the inserted value, so a value that contained its own key could
      // not loop forever.
      at += value.size();
    }
  }
  return text;
}

// Adwaita paints buttons and title bars with gradients and shadows; each rule clears what the
// theme would otherwise show through the skin's flat colours. The sheet sits above the theme,
// so its plain selectors win over the theme's more specific ones.
constexpr std::string_view kSkinRules = R"(
window, window.background, dialog, messagedialog, .background {
  background-color: @tv_window_background;
  color: @tv_window_text;
}
label { color: inherit; }
label:disabled { color: mix(@tv_window_text, @tv_window_background, 0.5); }

button {
  background-color: @tv_button_face;
  background-image: none;
  color: @tv_button_text;
  border-style: solid;
  border-color: @tv_highlight @tv_shadow @tv_shadow @tv_highlight;
  border-width: $BORDER$;
  border-radius: $RADIUS$;
  box-shadow: none;
  text-shadow: none;
  -gtk-icon-shadow: none;
  padding: 2px $PADDING$;
}
button:hover { background-color: shade(@tv_button_face, 1.12); }
button:active, button:checked {
  background-color: shade(@tv_button_face, 0.85);
  border-color: @tv_shadow @tv_highlight @tv_highlight @tv_shadow;
}
button:disabled { color: mix(@tv_button_text, @tv_button_face, 0.5); }
button label { color: inherit; }

menubar, menu, .menu, .context-menu, window.popup {
  background-color: @tv_menu_background;
  background-image: none;
  color: @tv_menu_text;
}
menu, .menu, .context-menu { border: 1px solid @tv_shadow; }
menuitem { color: @tv_menu_text; }
menuitem label, menuitem accelerator { color: inherit; }
menuitem:hover {
  background-color: @tv_selection_background;
  color: @tv_selection_text;
}
menuitem:disabled { color: mix(@tv_menu_text, @tv_menu_background, 0.5); }
menu separator { background-color: @tv_shadow; }

tooltip, tooltip.background {
  background-color: @tv_tooltip_background;
  background-image: none;
  color: @tv_tooltip_text;
  border: 1px solid @tv_shadow;
  box-shadow: none;
}
tooltip * { color: @tv_tooltip_text; }

headerbar, .titlebar {
  background-color: @tv_caption_background;
  background-image: none;
  color: @tv_caption_text;
  border-color: @tv_shadow;
  box-shadow: none;
}
headerbar:backdrop, .titlebar:backdrop {
  background-color: @tv_caption_inactive_background;
  color: @tv_caption_inactive_text;
}
headerbar label, .titlebar label { color: inherit; }

entry, spinbutton, textview, textview text, treeview.view, iconview, list, row {
  background-color: @tv_field_background;
  background-image: none;
  color: @tv_field_text;
}
entry { border-color: @tv_shadow; box-shadow: none; }

selection, *:selected, entry selection, textview text selection, treeview.view:selected,
row:selected {
  background-color: @tv_selection_background;
  color: @tv_selection_text;
}
)";

// Gloss: a white sheen over the upper half of a button, the tint below it.
constexpr std::string_view kGlassRules = R"(
menu, .menu, .context-menu, window.popup, tooltip, tooltip.background, dialog, messagedialog {
  background-image: linear-gradient(to bottom, $TOP$, $BOTTOM$);
}
button {
  border-radius: $RADIUS$;
  background-image: linear-gradient(to bottom, rgba(255,255,255,0.45),
                                    rgba(255,255,255,0.10) 50%, $BOTTOM$ 51%, $TOP$);
}
button:hover {
  background-image: linear-gradient(to bottom, rgba(255,255,255,0.60),
                                    rgba(255,255,255,0.20) 50%, $TOP$ 51%, $TINT$);
}
)";

}  // namespace

// The names defined here must match the @tv_ references in the rules, so renaming an entry of
// kColourNames means editing the rules too. Names and colours are paired by index.
std::string BuildSkinCss(const Skin& skin) {
  std::string css;
  for (size_t i = 0; i < kColourCount; ++i) {
    css += "@define-color tv_";
    css += kColourNames[i];
    css += " " + CssColour(skin.colours[i]) + ";\n";
  }
  // @define-color can name colours but not lengths, so the metrics go in by substitution.
  css += Substitute(std::string(kSkinRules), {{"BORDER", Px(skin.metric(Metric::kBorderWidth))},
                                              {"RADIUS", Px(skin.metric(Metric::kBorderRadius))},
                                              {"PADDING", Px(skin.metric(Metric::kPadding))}});
  return css;
}

// Derives two weaker tints from the given one by scaling only its alpha. The default alpha 0xa0,
// or 160, gives 120 at the top and 40 at the bottom, which are written as 0.471 and 0.157.
std::string BuildGlassCss(Rgba tint, int32_t border_radius) {
  Rgba top = tint, bottom = tint;
  top.a = static_cast<uint8_t>(tint.a * 3 / 4);
  bottom.a = static_cast<uint8_t>(tint.a / 4);
  // Glass corners are rounder than the skin's: radius 4 becomes 12px, and a square skin with
  // radius 0 still gets 4px.
  return Substitute(std::string(kGlassRules), {{"TOP", CssColour(top)},
                                               {"BOTTOM", CssColour(bottom)},
                                               {"TINT", CssColour(tint)},
                                               {"RADIUS", Px(border_radius * 2 + 4)}});
}

}  // namespace tavrin::skin
