// Whether WebKit's web process sandbox can start on this machine and session.
#pragma once

#include <optional>
#include <string>

namespace platform::gtk {

// Nothing when it can; otherwise what stops it, for the warning.
std::optional<std::string> sandbox_obstacle();

}  // namespace platform::gtk
