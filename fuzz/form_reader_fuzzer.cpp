// Feeds the form-data reader arbitrary text. A FormDataError is the reader refusing bad data,
// as it should; anything else escaping it, a crash, a leak or undefined behaviour is a fault.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "runtime/form_data.h"

namespace {

// The handlers the real forms bind; any other name is refused, as the program would.
constexpr std::array<std::string_view, 13> kHandlers = {
    "CloseButtonClicked", "ConfirmExit",      "ExitMenuSelected",   "HideCoverLabel",
    "KeepBottomMargin",   "LayoutMainWindow", "MinimiseMainWindow", "OnMainWindowCreated",
    "OpenMakerSite",      "ShowAboutWindow",  "ShowMainMenu",       "ShowSplash",
    "ToggleMaximise"};

bool KnownHandler(std::string_view name) {
  return std::find(kHandlers.begin(), kHandlers.end(), name) != kHandlers.end();
}

void Require(bool condition) {
  if (!condition) std::abort();
}

// What a successful read promises: ids of the right kinds, none twice, handlers known.
void CheckTemplate(const runtime::WindowTemplate& w) {
  using runtime::id_kind;
  using runtime::IdKind;
  Require(id_kind(w.id) == IdKind::Window && id_kind(w.unit_id) == IdKind::WindowUnit);
  std::set<runtime::ObjectId> ids{w.unit_id};
  for (const auto& [event, handler] : w.bindings) Require(KnownHandler(handler));
  for (const auto& u : w.units) {
    Require(ids.insert(u.id).second);
    Require(id_kind(u.id) ==
            (u.type == runtime::UnitType::Menu ? IdKind::MenuItem : IdKind::Control));
    Require(w.find_unit(u.id) != nullptr);
    for (const auto& [event, handler] : u.bindings) Require(KnownHandler(handler));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    CheckTemplate(runtime::parse_window_template(text, KnownHandler));
  } catch (const runtime::FormDataError&) {
    // Bad data, refused with a message: the expected outcome.
  }
  return 0;
}
