// The form runtime's services and commands, as the program's handlers use them.
//
// Everything runs on the user-interface thread. A command that names a window or unit that is
// not loaded, a fault in the form data and a routine that cannot be found are fatal: one
// message box, then the process ends with exit code -1.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/handlers.h"
#include "runtime/object_ids.h"

namespace runtime {

// A routine the program calls outside the runtime; an empty library means "one of the system
// libraries".
struct DeclaredRoutine {
  std::string name;
  std::string library;
};

struct ProgramDescription {
  std::vector<std::string> form_resources;  // resource names of the window templates
  HandlerTable handlers;
  std::vector<DeclaredRoutine> declared_routines;  // addressed by place
  std::string application_icon;                    // resource name of the ICO
};

// First thing of the process, before anything opens a descriptor or starts a helper: what the
// launching program left open is not handed on.
void prepare_process();

// Start-up service: toolkit and web engine ready, run directory made current, declared
// routines prepared (nothing looked up), templates loaded and bound. Fatal on bad form data.
void start_up(ProgramDescription program);

// Loads the start-up window; fatal when it cannot be loaded.
void load_startup_window(ObjectId window);
// Runs until the quit request arrives (posted when the last window is destroyed); returns its
// code. Returns at once when no window exists.
int message_loop();

// --- window commands
// Loads a window; 1 when loaded or already open (then restored or activated), 0 otherwise.
int load_window(ObjectRef window, ObjectRef owner = {}, bool modal = false);
bool is_created(ObjectRef window);
std::uint32_t window_handle(ObjectRef window);
// Flags the window as closing and queues its close; no QueryClose.
void destroy(ObjectRef window);
int client_width(ObjectRef window);
int client_height(ObjectRef window);
// A control's rectangle in its window's client coordinates; an omitted value (or -1 for a
// size) keeps the current one.
void move(ObjectRef unit, std::optional<int> left, std::optional<int> top,
          std::optional<int> width = std::nullopt, std::optional<int> height = std::nullopt);
int screen_height();
int screen_width();

// --- properties by index
int read(ObjectRef object, int property);
void write(ObjectRef object, int property, int value);

// Pops up the sub-items of a window's menu item at the pointer plus (3, 3), or at the x and y
// given; a choice reaches the window as a queued menu command. Does nothing when the item is
// not one of the window's menu items with sub-items.
void popup_menu(ObjectRef window, ObjectRef item, std::optional<int> x = std::nullopt,
                std::optional<int> y = std::nullopt);

// --- browser unit
void navigate(ObjectRef browser_unit, std::string_view address);

// --- system services
// 3: this platform has layered windows.
int platform_kind();
void process_pending_events();
void sleep(int milliseconds);
int bitwise_or(int a, int b);
// The system message box; returns the button number less one (0 OK, 1 Cancel, ...), 0 when the
// box cannot be shown.
int message_box(std::string_view text, int style, std::optional<std::string_view> caption = {});
// Opens a file or address with the default verb; the shell's result is dropped.
void shell_execute(std::string_view file);

// --- files and data
std::string run_directory();
bool file_exists(const std::string& path);
bool write_file(const std::string& path, std::span<const std::uint8_t> block);
void set_file_attributes(const std::string& path, int attributes);
// A byte block of the embedded data (skins, the engine library, pictures).
std::span<const std::uint8_t> resource(std::string_view name);

// A block taken from the runtime's allocator; fatal when it cannot be had.
class HeapBlock {
 public:
  explicit HeapBlock(std::span<const std::uint8_t> copy_of);
  std::uint8_t* data() { return bytes_.get(); }
  std::int32_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::int32_t size_;
};

// --- declared routines
// Finds the routine at its first call, calls it and checks the stack after it returns.
std::intptr_t call_declared(int place, std::initializer_list<std::intptr_t> arguments);

// --- the end
[[noreturn]] void exit(int code);
[[noreturn]] void fatal(std::string_view reason, std::optional<int> error_code = std::nullopt);

}  // namespace runtime
