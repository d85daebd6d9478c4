// The desktop session's end: a logout or shutdown asks the program first.
#pragma once

#include <functional>

namespace platform {

// Registers the program with the session manager (when the desktop has one) and has `query`
// decide each time the session asks whether it may end: true lets it end, false holds it back
// until the next time it asks. Without a session bus this does nothing.
void set_session_end_query(std::function<bool()> query);

}  // namespace platform
