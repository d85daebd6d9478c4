// The web browser control of a browser child window.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/geometry.h"

namespace platform {

class Browser {
 public:
  virtual ~Browser() = default;
  // Starts a load and returns at once.
  virtual void navigate(std::string_view uri) = 0;
  // 0 (smallest) to 4 (largest); 2 is the normal size.
  virtual void set_text_size(int size) = 0;
  virtual void set_offline(bool offline) = 0;
  // Silent off keeps the page's own dialogs (alert, confirm, prompt).
  virtual void set_silent(bool silent) = 0;
  // Called on the UI thread at the end of every load: finished, stopped or failed, and for
  // later loads inside the page.
  virtual void set_download_complete_handler(std::function<void()> handler) = 0;
};

// The control of a child created with ChildKind::Browser; null for any other handle.
Browser* browser(Handle child);

}  // namespace platform
