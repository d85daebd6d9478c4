// Event handlers of the program, bound by name from the form data.
#pragma once

#include <functional>
#include <map>
#include <string>

namespace runtime {

struct EventArgs {
  int x = 0;
  int y = 0;
  int keys = 0;  // 1 Ctrl, 2 Shift, 4 Alt
};

// What a handler returned: nothing, or a boolean. A false result refuses a close and swallows
// a mouse message.
enum class HandlerResult { None, False, True };

using Handler = std::function<HandlerResult(const EventArgs&)>;
using HandlerTable = std::map<std::string, Handler, std::less<>>;

}  // namespace runtime
