// The runtime's commands: start-up, loading windows, properties, and the system services.
//
// Sections: tables; start-up; loading windows; window commands; properties; services; data.
#include "runtime/runtime.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>

#include "jpeg_decoder.h"
#include "platform/browser.h"
#include "platform/dialogs.h"
#include "platform/event_loop.h"
#include "platform/popup_menu.h"
#include "platform/session.h"
#include "platform/system.h"
#include "platform/window.h"
#include "program_state.h"

namespace runtime {

// -------------------------------------------------------------------------------- tables

ProgramState& state() {
  // Never destroyed: the tables live until the process ends, and windows must not be torn
  // down by static destruction after the toolkit is gone.
  alignas(ProgramState) static unsigned char storage[sizeof(ProgramState)];
  // The function-local static runs the construction once, on the first call; a plain pointer has
  // no destructor to run at exit.
  static ProgramState* s = std::construct_at(reinterpret_cast<ProgramState*>(storage));
  return *s;
}

WindowTemplate* ProgramState::find_template(ObjectId window) {
  for (auto& t : templates)
    if (t.id == window) return &t;
  return nullptr;
}

// An entry that is still in the table but no longer alive counts as not loaded, so callers have
// one null test for both cases.
WindowObject* ProgramState::loaded(ObjectId window) {
  auto it = windows.find(window);
  return it != windows.end() && it->second->alive() ? it->second.get() : nullptr;
}

void window_gone(ObjectId window) {
  auto& s = state();
  auto it = s.windows.find(window);
  if (it == s.windows.end()) return;
  // Kept alive by whoever is still inside one of its handlers.
  auto keep = it->second;
  s.windows.erase(it);
  // The loop is told to quit only while it runs. If the last window goes before that, the table is
  // simply empty and message_loop returns at once.
  if (s.windows.empty() && s.loop_running) platform::post_quit(0);
}

// ------------------------------------------------------------------------------ start-up

namespace {

// A logout or shutdown: the system's default answer agrees, then every window is asked as a
// close request would ask it; one refusal holds the session's end back.
bool session_may_end() {
  // A copy is walked because a handler may close a window, which erases it from the table and
  // would break an iteration over the map. The shared pointers also keep the objects valid until
  // the round is over.
  std::vector<std::shared_ptr<WindowObject>> open;
  for (auto& [id, w] : state().windows) open.push_back(w);
  // Only an explicit False refuses: a window without a handler for the event answers None, which
  // counts as consent. Windows closed by an earlier handler of this round are skipped.
  for (auto& w : open)
    if (w->alive() && w->raise(event::kQueryClose) == HandlerResult::False) return false;
  return true;
}

}  // namespace

void start_up(ProgramDescription program) {
  platform::initialise();
  platform::set_session_end_query(session_may_end);
  auto& s = state();
  const auto directory = platform::run_directory();
  // Without it the engine file would be looked for, and written, in the wrong folder.
  if (directory.empty()) fatal("取得程序运行目录失败");
  std::error_code ignored;
  std::filesystem::current_path(directory, ignored);

  s.handlers = std::move(program.handlers);
  s.application_icon = std::move(program.application_icon);
  for (auto& d : program.declared_routines) s.routines.push_back({std::move(d), {}, nullptr});

  auto known = [&s](std::string_view name) { return s.handlers.find(name) != s.handlers.end(); };
  try {
    for (const auto& name : program.form_resources) {
      auto data = resource(name);
      if (data.empty()) throw FormDataError("missing " + name);
      std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
      s.templates.push_back(parse_window_template(text, known));
    }
  } catch (const FormDataError& e) {
    std::fprintf(stderr, "form data: %s\n", e.what());
    fatal("载入窗口模板数据段出错!");
  }
}

// ------------------------------------------------------------------------- loading windows

int load_window(ObjectRef window, ObjectRef owner, bool /*modal*/) {
  auto& s = state();
  WindowTemplate* tpl = s.find_template(window.window);
  if (!tpl) return 0;
  if (auto* open = s.loaded(tpl->id)) {
    if (platform::is_minimised(open->handle()))
      platform::show_window(open->handle(), platform::ShowCommand::Restore);
    else
      platform::activate(open->handle());
    return 1;
  }
  platform::Handle owner_handle = platform::kNoHandle;
  if (!owner.empty()) {
    auto* o = s.loaded(owner.window);
    if (!o) return 0;
    owner_handle = o->handle();
  }

  platform::process_pending();
  auto object = std::make_shared<WindowObject>(*tpl, owner_handle);
  ++s.creating;
  object->create();
  --s.creating;
  // Without its system window (no display to create it on) the window is not loaded: it is
  // neither kept nor given an event.
  if (!object->alive()) return 0;
  s.windows[tpl->id] = object;
  platform::process_pending();

  object->raise(event::kCreated);
  if (object->alive()) object->raise(event::kMoved);
  if (object->alive()) object->raise(event::kResized);
  if (object->alive() && tpl->visible)
    platform::show_window(object->handle(), platform::ShowCommand::Show);
  return 1;
}

void load_startup_window(ObjectId window) {
  if (!state().find_template(window) || load_window({window, 0}) == 0) fatal("载入启动窗口失败");
}

int message_loop() {
  auto& s = state();
  // With no window left, for example when the startup window was closed by its own created
  // handler, nothing would ever post the quit message, so the loop is not entered.
  if (s.windows.empty()) return 0;
  // window_gone reads this flag to decide whether the last window's end must stop the loop.
  s.loop_running = true;
  int code = platform::run_message_loop();
  s.loop_running = false;
  return code;
}

// ------------------------------------------------------------------------- window commands

namespace {

// A window that is not loaded ends the program through fatal, so callers use the reference without
// a check.
WindowObject& loaded_window(ObjectRef ref) {
  auto* w = state().loaded(ref.window);
  if (!w) fatal("引用了尚未载入的窗口");
  return *w;
}

// The system window of a window or of one of its controls.
platform::Handle system_window(ObjectRef ref) {
  // The window is addressed by its template's own unit_id, and other ids are searched among the
  // created units. Menu items have no system window, so a reference to one ends in fatal.
  auto& w = loaded_window(ref);
  if (ref.unit == w.tpl().unit_id) return w.handle();
  if (auto* u = w.unit(ref.unit)) return u->handle();
  fatal("引用了不存在的组件");
}

// Used for left and top only, so 40000 becomes 32627; widths and heights are written as given.
int clamp_coordinate(int v) { return std::clamp(v, -32627, 32627); }

}  // namespace

// Unlike the commands below, this may be asked about a window that is not loaded: it answers false
// instead of ending the program.
bool is_created(ObjectRef window) {
  return !window.empty() && state().loaded(window.window) != nullptr;
}

std::uint32_t window_handle(ObjectRef window) { return loaded_window(window).handle(); }

// Closing is deferred: the posted message reaches WindowObject::message, which calls close_now.
// The window is therefore not torn down inside the calling handler, and kQueryClose is not raised.
void destroy(ObjectRef window) {
  auto& w = loaded_window(window);
  w.closing = true;
  platform::post_message(w.handle(), {platform::Message::Kind::Close, 0});
}

int client_width(ObjectRef window) { return platform::client_size(system_window(window)).width; }
int client_height(ObjectRef window) { return platform::client_size(system_window(window)).height; }

// An absent argument keeps the present value. For width and height -1 also means keep, while for
// left and top it is an ordinary coordinate: from 10, 10, 200, 100 the arguments -1, 20, -1, 50
// lead to -1, 20, 200, 50.
void move(ObjectRef unit, std::optional<int> left, std::optional<int> top, std::optional<int> width,
          std::optional<int> height) {
  auto h = system_window(unit);
  auto r = platform::window_rect(h);
  auto target = r;
  if (left) target.x = *left;
  if (top) target.y = *top;
  if (width && *width != -1) target.width = *width;
  if (height && *height != -1) target.height = *height;
  // An unchanged rectangle is neither set nor repainted, in contrast to write_geometry.
  if (target == r) return;
  platform::set_window_rect(h, target);
  platform::invalidate(h);
}

int screen_height() { return platform::primary_screen_size().height; }
int screen_width() { return platform::primary_screen_size().width; }

// ------------------------------------------------------------------------------ properties

namespace {

// The value is 0 for normal, 1 for centred, 2 for minimised and 3 for the whole screen. Others are
// clamped, so 7 acts as 3 and -5 as 0. A hidden window ignores the write.
void write_position(WindowObject& w, int value) {
  auto h = w.handle();
  if (!platform::is_visible(h)) return;
  switch (std::clamp(value, 0, 3)) {
    case 0:
      platform::show_window(h, platform::is_minimised(h) ? platform::ShowCommand::Restore
                                                         : platform::ShowCommand::Show);
      break;
    case 1: {
      if (platform::is_minimised(h)) platform::show_window(h, platform::ShowCommand::Restore);
      auto screen = platform::primary_screen_size();
      // Measured after the restore above, since the size read here goes into the new rectangle. On
      // a 1920 by 1080 screen a window of 400 by 300 lands at 760, 390.
      auto r = platform::window_rect(h);
      platform::set_window_rect(
          h, {(screen.width - r.width) / 2, (screen.height - r.height) / 2, r.width, r.height});
      break;
    }
    case 2:
      platform::show_window(h, platform::ShowCommand::Minimise);
      break;
    case 3: {
      // A window without a sizing border is given the whole screen.
      if (platform::is_minimised(h)) platform::show_window(h, platform::ShowCommand::Restore);
      auto screen = platform::primary_screen_size();
      platform::Rect full{0, 0, screen.width, screen.height};
      if (platform::window_rect(h) != full) platform::set_window_rect(h, full);
      platform::show_window(h, platform::ShowCommand::Show);
      break;
    }
  }
}

// Starts from the current rectangle and replaces one member, so the other three keep their values.
void write_geometry(platform::Handle h, int property, int value) {
  auto r = platform::window_rect(h);
  switch (property) {
    case prop::kLeft:
      r.x = clamp_coordinate(value);
      break;
    case prop::kTop:
      r.y = clamp_coordinate(value);
      break;
    case prop::kWidth:
      r.width = value;
      break;
    case prop::kHeight:
      r.height = value;
      break;
  }
  platform::set_window_rect(h, r);  // moved every time, even to where it is
  platform::invalidate(h);
}

// Both callers admit only properties from kLeft to kHeight, which is why the default branch can
// stand for the height.
int read_geometry(platform::Handle h, int property) {
  auto r = platform::window_rect(h);
  switch (property) {
    case prop::kLeft:
      return r.x;
    case prop::kTop:
      return r.y;
    case prop::kWidth:
      return r.width;
    default:
      return r.height;
  }
}

}  // namespace

// Resolves the reference in three steps: the window itself, a created unit, then a menu item,
// which exists only in the template. A property that the found object does not support ends in
// fatal.
int read(ObjectRef ref, int property) {
  auto& w = loaded_window(ref);
  if (ref.unit == w.tpl().unit_id) {
    auto h = w.handle();
    if (property >= prop::kLeft && property <= prop::kHeight) return read_geometry(h, property);
    if (property == prop::kTag) return w.tag;
    if (property == prop::kVisible) return platform::is_visible(h);
    if (property == prop::kDisabled) return !platform::is_enabled(h);
    if (property == prop::kMousePointer) return w.tpl().cursor;
    // Only minimised (2) and everything else (0) are told apart; a window centred or enlarged
    // through write_position reads as 0.
    if (property == prop::kPosition) return platform::is_minimised(h) ? 2 : 0;
    fatal("读取了窗口不支持的属性");
  }
  if (auto* u = w.unit(ref.unit)) {
    if (property >= prop::kLeft && property <= prop::kHeight)
      return read_geometry(u->handle(), property);
    if (property == prop::kTag) return u->tag;
    if (property == prop::kVisible) return u->visible();
    if (property == prop::kDisabled) return u->disabled;
    if (property == prop::kMousePointer) return u->tpl().cursor;
    fatal("读取了组件不支持的属性");
  }
  if (const auto* item = w.tpl().find_unit(ref.unit); item && item->type == UnitType::Menu) {
    if (property == prop::kMenuChecked) return item->checked;
    if (property == prop::kMenuDisabled) return item->disabled;
    if (property == prop::kMenuVisible) return item->visible;
  }
  fatal("引用了不存在的组件");
}

void write(ObjectRef ref, int property, int value) {
  auto& s = state();
  auto* w = s.loaded(ref.window);
  if (!w) {
    // A window that is not loaded keeps the written visible flag for its next load.
    auto* tpl = s.find_template(ref.window);
    // Only the window's own visible flag can be written before loading; load_window reads it from
    // the template when deciding whether to show the window.
    if (tpl && ref.unit == tpl->unit_id && property == prop::kVisible) {
      tpl->visible = value != 0;
      return;
    }
    fatal("引用了尚未载入的窗口");
  }
  if (ref.unit == w->tpl().unit_id) {
    auto h = w->handle();
    if (property >= prop::kLeft && property <= prop::kHeight)
      return write_geometry(h, property, value);
    if (property == prop::kTag) {
      w->tag = value;
      return;
    }
    if (property == prop::kVisible) {
      platform::show_window(h, value ? platform::ShowCommand::Show : platform::ShowCommand::Hide);
      return;
    }
    if (property == prop::kDisabled) {
      // The property says disabled while the platform call takes enabled, hence the inverted test:
      // 0 enables and any other value disables.
      platform::set_enabled(h, value == 0);
      return;
    }
    if (property == prop::kPosition) return write_position(*w, value);
    fatal("写入了窗口不支持的属性");
  }
  if (auto* u = w->unit(ref.unit)) {
    if (property >= prop::kLeft && property <= prop::kHeight)
      return write_geometry(u->handle(), property, value);
    if (property == prop::kTag) {
      u->tag = value;
      return;
    }
    if (property == prop::kVisible) {
      // Writing the flag it already has changes nothing.
      if (u->visible() != (value != 0)) u->set_visible(value != 0);
      return;
    }
    if (property == prop::kDisabled) {
      u->disabled = value != 0;
      return;
    }
    fatal("写入了组件不支持的属性");
  }
  fatal("引用了不存在的组件");
}

// Shows the direct sub-items of a menu item. An item of another window, an item not found in the
// menu or one without sub-items shows nothing.
void popup_menu(ObjectRef window, ObjectRef item, std::optional<int> x, std::optional<int> y) {
  auto& w = loaded_window(window);
  if (item.window != window.window) return;
  const auto items = w.tpl().menu_items();
  int position = w.tpl().menu_position(item.unit);
  if (position < 0) return;
  const int level = items[static_cast<std::size_t>(position)]->level;
  std::vector<platform::MenuEntry> entries;
  // The menu is a flat list in which sub-items follow their parent with a higher level. For levels
  // 0, 1, 2, 1, 0 and position 0, the entries are positions 1 and 3 with ids 20001 and 20003:
  // position 2 is too deep, and the loop stops at 4.
  for (std::size_t i = static_cast<std::size_t>(position) + 1; i < items.size(); ++i) {
    if (items[i]->level <= level) break;
    if (items[i]->level == level + 1)
      entries.push_back({items[i]->caption, 20000 + static_cast<int>(i)});
  }
  if (entries.empty()) return;  // no sub-items
  // Where the pointer is now, not where the press was.
  auto pointer = platform::cursor_position();
  // Each missing coordinate is filled in on its own: with the pointer at 100, 200 and only x given
  // as 50, the menu opens at 50, 203.
  platform::Point at{x ? *x : pointer.x + 3, y ? *y : pointer.y + 3};
  int command = platform::track_popup_menu(w.handle(), entries, at);
  // The choice comes back to the window as a message; WindowObject::message takes 20000 off again
  // and raises the item's event. A result of 0 posts nothing.
  if (command != 0) platform::post_message(w.handle(), {platform::Message::Kind::Command, command});
}

void navigate(ObjectRef browser_unit, std::string_view address) {
  // A unit that is no browser is passed over silently, but a unit or window that does not exist is
  // still fatal in system_window.
  if (auto* b = platform::browser(system_window(browser_unit))) b->navigate(address);
}

// -------------------------------------------------------------------------------- services

int platform_kind() { return 3; }
void process_pending_events() { platform::process_pending(); }
// A negative time counts as zero.
void sleep(int milliseconds) { platform::sleep_ms(std::max(milliseconds, 0)); }
int bitwise_or(int a, int b) { return a | b; }

int message_box(std::string_view text, int style, std::optional<std::string_view> caption) {
  unsigned s = static_cast<unsigned>(style);
  // Task modal is the default; it is left out only when the caller asked for system modal.
  if (!(s & platform::kMbSystemModal)) s |= platform::kMbTaskModal;
  int button = platform::message_box(text, caption.value_or("信息："), s);
  // The system's button numbers 1 (OK) to 7 (No) less one; anything else counts as OK.
  return button >= 1 && button <= 7 ? button - 1 : 0;
}

void shell_execute(std::string_view file) { platform::open_uri(file); }

void prepare_process() { platform::mark_descriptors_close_on_exec(); }

// ------------------------------------------------------------------------------------ data

std::string run_directory() { return platform::run_directory().string(); }
bool file_exists(const std::string& path) { return platform::entry_exists(path); }
bool write_file(const std::string& path, std::span<const std::uint8_t> block) {
  return platform::write_file(path, block);
}
void set_file_attributes(const std::string& path, int attributes) {
  platform::set_file_attributes(path, static_cast<std::uint32_t>(attributes));
}

std::span<const std::uint8_t> resource(std::string_view name) {
  // Looked up once; the bytes stay mapped for the life of the process.
  static std::map<std::string, GBytes*, std::less<>> cache;
  // The transparent comparator lets the view be searched for directly, so a std::string is built
  // only on the first lookup of a name.
  auto it = cache.find(name);
  if (it == cache.end()) {
    GBytes* bytes =
        g_resources_lookup_data(std::string(name).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    // A failed lookup is stored as well, as a null pointer: later calls for that name return an
    // empty span without asking GLib again.
    it = cache.emplace(std::string(name), bytes).first;
  }
  if (!it->second) return {};
  gsize size = 0;
  auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(it->second, &size));
  return {data, size};
}

HeapBlock::HeapBlock(std::span<const std::uint8_t> copy_of)
    : size_(static_cast<std::int32_t>(copy_of.size())) {
  // At least one byte is allocated, so an empty block still has a non-null address while size_
  // stays 0. Failure to allocate ends the program with the requested size in the message.
  try {
    bytes_ =
        std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(copy_of.size(), 1));
  } catch (const std::bad_alloc&) {
    fatal("分配 " + std::to_string(copy_of.size()) + " 字节内存失败!");
  }
  std::memcpy(bytes_.get(), copy_of.data(), copy_of.size());
}

// The format is chosen by the ending of the name, compared case-sensitively, and not by the
// content; any name without an icon or JPEG ending is decoded as a bitmap. A missing or empty
// resource gives null.
std::shared_ptr<platform::Image> decode_picture(std::string_view name) {
  auto data = resource(name);
  if (data.empty()) return nullptr;
  if (name.ends_with(".ico")) {
    // A picture box shows an icon's last image.
    int count = platform::Image::icon_count(data);
    // Indexes start at 0, so an icon with 3 images yields number 2.
    return count > 0 ? platform::Image::decode_icon(data, count - 1) : nullptr;
  }
  if (name.ends_with(".jpg") || name.ends_with(".jpeg")) return decode_jpeg(data);
  return platform::Image::decode_bitmap(data);
}

// Images that cannot be decoded are left out, so the list may be shorter than the icon's count and
// its positions need not match the icon's own.
std::vector<std::shared_ptr<platform::Image>> decode_icon_images(std::string_view name) {
  std::vector<std::shared_ptr<platform::Image>> images;
  auto data = resource(name);
  int count = platform::Image::icon_count(data);
  for (int i = 0; i < count; ++i)
    if (auto image = platform::Image::decode_icon(data, i)) images.push_back(std::move(image));
  return images;
}

}  // namespace runtime
