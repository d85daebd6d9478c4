// The table that maps 32-bit handles to the window objects of the GTK backend.
#include <algorithm>
#include <map>

#include "gtk/internal.h"
#include "gtk/web_browser.h"

namespace platform::gtk {
namespace {

struct Table {
  // Handles grow by 4 from an arbitrary base, as system handles look, and never repeat.
  Handle next = 0x10004;
  std::map<Handle, std::shared_ptr<TopLevel>> windows;  // ordered: creation order
  std::map<Handle, std::shared_ptr<Child>> children;
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

Child::~Child() = default;
TopLevel::~TopLevel() = default;

Handle allocate_handle() {
  Handle h = table().next;
  table().next += 4;
  return h;
}

void register_window(const std::shared_ptr<TopLevel>& window) {
  table().windows[window->handle] = window;
}

void register_child(const std::shared_ptr<Child>& child) {
  table().children[child->handle] = child;
}

void unregister(Handle h) {
  table().windows.erase(h);
  table().children.erase(h);
}

std::shared_ptr<TopLevel> find_window(Handle h) {
  auto it = table().windows.find(h);
  return it == table().windows.end() ? nullptr : it->second;
}

std::shared_ptr<Child> find_child(Handle h) {
  auto it = table().children.find(h);
  return it == table().children.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TopLevel>> all_windows() {
  std::vector<std::shared_ptr<TopLevel>> out;
  for (auto& [h, w] : table().windows) out.push_back(w);
  return out;
}

}  // namespace platform::gtk

namespace platform {

bool is_window(Handle h) { return gtk::find_window(h) != nullptr || gtk::find_child(h) != nullptr; }

std::vector<Handle> top_level_windows() {
  std::vector<Handle> out;
  for (auto& w : gtk::all_windows()) out.push_back(w->handle);
  return out;
}

std::uint32_t ex_style(Handle h) {
  if (auto w = gtk::find_window(h)) return w->ex_style;
  if (auto c = gtk::find_child(h)) return c->ex_style;
  return 0;
}

}  // namespace platform
