// The runtime's own tables: the templates, the loaded windows, the declared routines.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/system.h"
#include "runtime/form_data.h"
#include "runtime/runtime.h"
#include "window_object.h"

namespace runtime {

struct ResolvedRoutine {
  DeclaredRoutine declaration;
  platform::Library library;
  void* address = nullptr;
};

struct ProgramState {
  HandlerTable handlers;
  std::string application_icon;
  std::vector<WindowTemplate> templates;
  std::map<ObjectId, std::shared_ptr<WindowObject>> windows;  // loaded, by window id
  std::vector<ResolvedRoutine> routines;
  int creating = 0;      // no event is raised while a window is being created
  bool exiting = false;  // no event is raised once the program ends
  bool loop_running = false;

  WindowTemplate* find_template(ObjectId window);
  WindowObject* loaded(ObjectId window);
};

ProgramState& state();

// Pictures and icons of the embedded data, decoded afresh at each call.
std::shared_ptr<platform::Image> decode_picture(std::string_view resource_name);
std::vector<std::shared_ptr<platform::Image>> decode_icon_images(std::string_view resource_name);

// Called when a window's system window is gone: forgets it and ends the loop with the last.
void window_gone(ObjectId window);

}  // namespace runtime
